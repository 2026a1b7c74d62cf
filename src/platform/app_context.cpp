#include "platform/app_context.hpp"

namespace zentrova::platform {

AppContext build_app_context() { return AppContext{}; }

}  // namespace zentrova::platform
