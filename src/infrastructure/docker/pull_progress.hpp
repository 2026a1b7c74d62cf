// Turns the records of an image pull stream into progress: a table of the layers seen,
// each (current, total), from which the percent and the "{status} ({done}/{known})" message
// are made. Layers reported complete count as 1 of 1.
#pragma once

#include "domain/entities/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zentrova::infrastructure::docker {

struct PullUpdate {
    std::string message;
    std::optional<double> percent;  // none while no layer has a known size
};

class PullProgress {
public:
    PullUpdate update(const domain::entities::Json& record);

private:
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> layers_;
};

// Splits a byte stream into newline-terminated lines; a last line without newline is
// given by finish().
class LineSplitter {
public:
    template <class OnLine>
    void feed(std::string_view chunk, OnLine&& on_line) {
        pending_.append(chunk);
        std::size_t start = 0;
        for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1)
            on_line(std::string_view(pending_).substr(start, end - start));
        pending_.erase(0, start);
    }
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (!pending_.empty()) on_line(std::string_view(pending_));
        pending_.clear();
    }

private:
    std::string pending_;
};

}  // namespace zentrova::infrastructure::docker
