// Reads the engine's multiplexed log stream: frames of an 8-byte header (stream type,
// three zero bytes, the payload length as a big-endian 32-bit number) and the payload.
// Frames may be split anywhere across the pieces of the reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zentrova::infrastructure::docker {

class LogFrameReader {
public:
    // Appends every frame completed by this piece, as a trimmed UTF-8 text (invalid
    // sequences replaced); a frame that trims to nothing stays as an empty entry.
    void feed(std::string_view piece, std::vector<std::string>& entries);

private:
    std::string pending_;
};

// Leading and trailing white space removed, invalid UTF-8 replaced by U+FFFD.
std::string log_entry_text(std::string_view payload);

}  // namespace zentrova::infrastructure::docker
