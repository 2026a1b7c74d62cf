// What plugins need from the transport that carries their calls: where their events go, and
// the window their dialogs belong to. Set by the window (or by the loopback server's owner)
// once those exist; read by plugins when a call runs.
#pragma once

#include "platform/bridge.hpp"
#include "platform/plugins/resource_table.hpp"

#include <memory>
#include <mutex>

typedef struct _GtkWindow GtkWindow;

namespace zentrova::platform::plugins {

class PluginEnvironment {
public:
    void set_event_sink(std::shared_ptr<EventSink> events) {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    std::shared_ptr<EventSink> event_sink() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Emits through the current sink; throws EmitError when there is none.
    void emit(std::string_view event, const Json& payload) const {
        auto events = event_sink();
        if (!events) throw EmitError("no page is attached to receive events");
        events->emit(event, payload);
    }

    // Main thread only.
    void set_parent_window(GtkWindow* window) { parent_ = window; }
    GtkWindow* parent_window() const { return parent_; }

    ResourceTable& resources() { return resources_; }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<EventSink> events_;
    GtkWindow* parent_ = nullptr;
    ResourceTable resources_;
};

}  // namespace zentrova::platform::plugins
