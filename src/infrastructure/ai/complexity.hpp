// Grades a chat request: how many turns it may take, how warm the model runs, which tools it
// is offered and whether it is asked to plan first.
#pragma once

#include "domain/entities/ai.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::infrastructure::ai {

enum class TaskComplexity { Simple = 0, Medium = 1, Complex = 2 };

std::string_view to_string(TaskComplexity c);
std::uint32_t turn_limit(TaskComplexity c);         // 4, 8, 15
double temperature_floor(TaskComplexity c);         // 0.0, 0.1, 0.2
bool offers_extended_tools(TaskComplexity c);       // all but Simple

// Full Unicode lower-casing, as the phrase tests of the assistant compare texts.
std::string unicode_lower(std::string_view text);
// Maximal runs of characters that are not Unicode white space.
std::size_t unicode_word_count(std::string_view text);

TaskComplexity classify_complexity(std::string_view message, const std::optional<domain::entities::AgentContext>& context);

}  // namespace zentrova::infrastructure::ai
