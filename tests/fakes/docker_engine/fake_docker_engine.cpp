/*
 * Imitates the Docker Engine HTTP API on a Unix socket, keeping containers, images and volumes in
 * memory. An accept thread starts one thread per connection; answer parses a single request, route
 * picks the reply, and answer writes it and the connection closes. Paths under "/_fake/" go to
 * control, which scripts the fake from outside the process, while the others are recorded and pass
 * through dropping, injected failures, engine_route and holds in that order. The public setters do
 * the same scripting in-process. mutex_ guards the engine state and connections_mutex_ the thread
 * list.
 */
#include "fakes/docker_engine/fake_docker_engine.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace zentrova::tests::fakes {
namespace {

// EngineRequest::route strips exactly this prefix. A path with another version keeps it, matches
// no route and ends in the 404 for an unknown page.
constexpr std::string_view kVersionPrefix = "/v1.47";

std::string reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// A stream socket may take just part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
// keeps a client that has hung up from killing the test process with SIGPIPE; the failed send ends
// the loop quietly instead.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Decodes "%2F" to "/" and leaves a malformed or cut-off escape such as "%zz" or "%4" as it
// stands. A plus sign means a space in a query string but is an ordinary character in a path, so
// the caller chooses.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            // Skips the two hex digits; the loop's own increment steps past the percent sign.
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Keeps empty parts, so n separators give n + 1 parts: "/containers/json" becomes "", "containers"
// and "json", and an empty text gives one empty part. pattern_matches relies on this to compare
// paths position by position.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

Json message(const std::string& text) { return Json{{"message", text}}; }

// A flag that is absent or has a value other than these three spellings counts as off.
bool truthy(const std::map<std::string, std::string>& query, const std::string& key) {
    auto it = query.find(key);
    return it != query.end() && (it->second == "1" || it->second == "true" || it->second == "True");
}

// Builds one record of Docker's multiplexed log stream: the stream number in byte 0, three zero
// bytes, the payload length as four big-endian bytes, then the payload. For stream 1 and "hello"
// the header is 01 00 00 00 00 00 00 05.
std::string frame(int stream, std::string_view payload) {
    std::string out(8, '\0');
    out[0] = static_cast<char>(stream);
    std::uint32_t size = static_cast<std::uint32_t>(payload.size());
    out[4] = static_cast<char>((size >> 24) & 0xFF);
    out[5] = static_cast<char>((size >> 16) & 0xFF);
    out[6] = static_cast<char>((size >> 8) & 0xFF);
    out[7] = static_cast<char>(size & 0xFF);
    out.append(payload);
    return out;
}

// The host ports a container binding publishes.
std::vector<std::string> host_ports(const Json& host_config) {
    std::vector<std::string> ports;
    if (!host_config.is_object() || !host_config.contains("PortBindings")) return ports;
    const Json& bindings = host_config["PortBindings"];
    if (!bindings.is_object()) return ports;
    for (const auto& [key, list] : bindings.items()) {
        if (!list.is_array()) continue;
        for (const auto& binding : list)
            if (binding.is_object() && binding.contains("HostPort") && binding["HostPort"].is_string())
                ports.push_back(binding["HostPort"].get<std::string>());
    }
    return ports;
}

// Gathers the volumes a container refers to, both from the mounts of a create request and from the
// seeded mounts that add_container keeps under "_SeedMounts". Source is preferred to Name, and an
// entry with neither is passed over.
std::vector<std::string> mount_names(const Json& host_config, const Json& config) {
    std::vector<std::string> names;
    auto collect = [&](const Json& mounts) {
        if (!mounts.is_array()) return;
        for (const auto& mount : mounts) {
            if (!mount.is_object()) continue;
            if (mount.contains("Source") && mount["Source"].is_string()) names.push_back(mount["Source"]);
            else if (mount.contains("Name") && mount["Name"].is_string()) names.push_back(mount["Name"]);
        }
    };
    if (host_config.is_object() && host_config.contains("Mounts")) collect(host_config["Mounts"]);
    if (config.is_object() && config.contains("_SeedMounts")) collect(config["_SeedMounts"]);
    return names;
}

bool pattern_matches(const std::string& pattern, const std::string& route) {
    auto want = split(pattern, '/');
    auto have = split(route, '/');
    if (want.size() != have.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i] != "*" && want[i] != have[i]) return false;
    return true;
}

}  // namespace

// Returns the path without the version prefix: "/v1.47/containers/json" gives "/containers/json".
// Percent escapes are kept, because engine_route must split into segments before it decodes them.
std::string EngineRequest::route() const {
    std::string decoded = path;
    if (decoded.rfind(kVersionPrefix, 0) == 0) decoded = decoded.substr(kVersionPrefix.size());
    return decoded;
}

// An empty body gives a null value, not an error. Malformed JSON throws, and route turns that into
// a 400 for control and engine paths alike.
Json EngineRequest::body_json() const { return body.empty() ? Json() : Json::parse(body); }

FakeDockerEngine::FakeDockerEngine(std::filesystem::path socket_path) : socket_path_(std::move(socket_path)) {
    listen_socket();
}

// The order matters: stopping_ wakes held replies and delayed pieces, go_down ends the accept
// thread so that no connection can be added any more, and after that the remaining threads are
// joined. They use this object's members, so they must finish before it goes away.
FakeDockerEngine::~FakeDockerEngine() {
    {
        // Set under the mutex so that a thread between testing the condition and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    go_down();
    std::vector<std::thread> threads;
    {
        // The threads are moved out first, so that the joins run without holding
        // connections_mutex_.
        std::lock_guard lock(connections_mutex_);
        threads.swap(connections_);
    }
    for (auto& thread : threads) thread.join();
    std::error_code ignored;
    std::filesystem::remove(socket_path_, ignored);
}

// Binds the socket, opens a new stop pipe and starts the accept thread. Called from the
// constructor and again from come_up, so everything go_down closes has to be created afresh here.
void FakeDockerEngine::listen_socket() {
    std::error_code ignored;
    // Binding to an existing path fails, and go_down leaves the socket file behind, so any old
    // file is removed first.
    std::filesystem::remove(socket_path_, ignored);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path_.string();
    // The path must leave room for its terminating zero. On Linux sun_path holds 108 bytes, so 107
    // characters is the longest path accepted.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on " + path);
    }
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A non-negative listener_ is what marks the fake as up; go_down and come_up both test it.
    listener_ = fd;
    accept_thread_ = std::thread([this, fd] { serve(fd); });
}

// Stops accepting and closes the listener, after which new connections are refused. Connections
// already accepted are still answered by their own threads. A second call does nothing.
void FakeDockerEngine::go_down() {
    if (listener_ < 0) return;
    char byte = 0;
    // The byte makes the pipe readable, which wakes the poll in serve. The descriptors may be
    // closed only after the join, since the accept thread is still using them until then.
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
    accept_thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
    listener_ = -1;
}

void FakeDockerEngine::come_up() {
    if (listener_ >= 0) return;
    listen_socket();
}

// Waits on the listener and the stop pipe together, without a timeout. The stop pipe is tested
// first, so a pending connection does not delay the shutdown.
void FakeDockerEngine::serve(int listener) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Finished threads stay in the list until the destructor joins them. The lock is needed
        // because the destructor takes the list over under the same mutex.
        std::lock_guard lock(connections_mutex_);
        connections_.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

// Returns true when the full time has passed and false as soon as the fake is being destroyed, so
// a long scripted delay does not hold up the destructor.
bool FakeDockerEngine::sleep_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, duration, [&] { return stopping_; });
}

// Handles one request per connection: reads the head, then the body, asks route for a reply and
// writes it. If the client hangs up before the request is complete, nothing is answered or
// recorded.
void FakeDockerEngine::answer(int client) {
    std::string data;
    char buffer[8192];
    std::size_t header_end;
    // The head may arrive in several reads, so data is searched again after each one until the
    // blank line shows up. Bytes received beyond it already belong to the body.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream head(data.substr(0, header_end));
    std::string request_line;
    std::getline(head, request_line);
    if (!request_line.empty() && request_line.back() == '\r') request_line.pop_back();
    EngineRequest request;
    {
        std::istringstream line(request_line);
        line >> request.method >> request.target;
    }
    std::size_t content_length = 0;
    for (std::string header; std::getline(head, header);) {
        if (!header.empty() && header.back() == '\r') header.pop_back();
        auto colon = header.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(header.substr(0, colon));
        std::string value = header.substr(colon + 1);
        // Removes the spaces after the colon. For a blank value find_first_not_of returns npos,
        // and erase then clears the whole string.
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") content_length = std::stoul(value);
    }
    std::string body = data.substr(header_end + 4);
    // Reads on until the announced length is there. Without a Content-Length header the length is
    // 0 and the request gets an empty body.
    while (body.size() < content_length) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = body.substr(0, content_length);
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
        // Keys and values are decoded after splitting, so an encoded "&" or "=" stays part of its
        // value. A key without "=" is stored with an empty value, and a repeated key keeps its
        // last value.
        for (const auto& pair : split(std::string_view(request.target).substr(question + 1), '&')) {
            if (pair.empty()) continue;
            auto equals = pair.find('=');
            request.query[percent_decode(pair.substr(0, equals), true)] =
                equals == std::string::npos ? "" : percent_decode(pair.substr(equals + 1), true);
        }
    }

    Reply reply = route(request);
    // By now the request is recorded and its effect on the engine state has taken place; only the
    // answer waits. route has released mutex_ again, so other requests and release_held can go
    // ahead meanwhile.
    if (reply.held) {
        std::unique_lock lock(mutex_);
        stopping_cv_.wait(lock, [&] { return held_released_ || stopping_; });
        if (stopping_) return;
    }
    // The connection closes without a single byte, which the client sees as the engine hanging up
    // on it.
    if (reply.drop) return;
    std::string head_out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nApi-Version: 1.47\r\nConnection: close\r\n",
                                       reply.status, reason_of(reply.status), reply.content_type);
    if (!reply.streamed) {
        // These two statuses never carry a body in HTTP, so no Content-Length is written.
        if (reply.status == 204 || reply.status == 304) {
            send_all(client, head_out + "\r\n");
        } else {
            send_all(client, head_out + fmt::format("Content-Length: {}\r\n\r\n", reply.body.size()) + reply.body);
        }
        return;
    }
    send_all(client, head_out + "Transfer-Encoding: chunked\r\n\r\n");
    for (const auto& [delay, piece] : reply.pieces) {
        if (delay.count() > 0 && !sleep_unless_stopping(delay)) return;
        // A chunk of size zero would end the body early, so an empty piece contributes just its
        // delay.
        if (piece.empty()) continue;
        // The chunk size is written in hexadecimal: a piece of 26 bytes is announced as "1a".
        send_all(client, fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n");
    }
    // Leaving out the final zero-length chunk lets the client notice that the body was cut off.
    if (reply.broken) return;
    send_all(client, "0\r\n\r\n");
}

// Decides the reply for a parsed request. Control paths come first, so they still work while
// dropping_ is set, and they are neither recorded nor subject to injected failures.
FakeDockerEngine::Reply FakeDockerEngine::route(const EngineRequest& request) {
    const std::string route = percent_decode(request.route(), false);
    if (route.rfind("/_fake/", 0) == 0) {
        Json body;
        try {
            body = request.body_json();
        } catch (const std::exception& error) {
            return Reply{400, "application/json", message(error.what()).dump()};
        }
        // mutex_ is not held at this point because control and the methods it calls lock it
        // themselves.
        auto [status, value] = control(request.method, route, body);
        return Reply{status, "application/json", value.dump()};
    }
    // Held until the reply is complete, so engine_route and the helpers it calls work on the state
    // without locking.
    std::lock_guard lock(mutex_);
    // Recorded before any failure is applied, so a request that is dropped or refused still shows
    // up in requests().
    requests_.push_back(request);
    if (dropping_) return Reply{0, "", "", true};
    for (auto& failure : failures_) {
        // times counts the uses left: a positive number goes down with each match, 0 is used up
        // and a negative one never runs out. With times 2, two matching requests fail and the
        // third moves on to later entries or the engine.
        if (failure.times == 0 || failure.method != request.method) continue;
        if (!pattern_matches(failure.pattern, request.route())) continue;
        if (failure.times > 0) --failure.times;
        // A status of 0 asks for the same reply as dropping_ instead of an HTTP error.
        if (failure.status == 0) return Reply{0, "", "", true};
        return Reply{failure.status, "application/json", message(failure.message).dump()};
    }
    Reply reply;
    try {
        reply = engine_route(request);
    } catch (const std::exception& error) {
        reply = Reply{400, "application/json", message(error.what()).dump()};
    }
    // Holds are tested last, so a request that met an injected failure is answered at once.
    for (const auto& [method, pattern] : holds_)
        if (method == request.method && pattern_matches(pattern, request.route())) reply.held = true;
    return reply;
}

// Looks a container up by its full id or by its name, with or without leading slashes; shortened
// ids do not match. The pointer leads into containers_, so it must not be used after that list
// changes, and the caller must hold mutex_.
FakeDockerEngine::Container* FakeDockerEngine::find(const std::string& ref) {
    std::string name = ref;
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    for (auto& c : containers_)
        if (c.id == ref || c.name == name) return &c;
    return nullptr;
}

const FakeDockerEngine::Container* FakeDockerEngine::find(const std::string& ref) const {
    return const_cast<FakeDockerEngine*>(this)->find(ref);
}

// Gives 64 hex digits, the length of a real engine id. The counter is shared with image ids: at 7
// the id ends in "c0ffee07" and the counter moves on to 8.
std::string FakeDockerEngine::new_id() { return fmt::format("{:064x}", 0xc0ffee00ULL + next_id_++); }

// Builds the inspect answer from the stored container. It changes nothing, so inspect() and
// "/_fake/state" can use it without advancing the health count, which the HTTP inspect route does.
Json FakeDockerEngine::inspect_doc(const Container& c) const {
    Json state = Json::object();
    state["Status"] = c.state;
    // The engine counts a container its restart policy is bringing back as running.
    state["Running"] = c.state == "running" || c.state == "restarting";
    state["Restarting"] = c.state == "restarting";
    state["ExitCode"] = c.exit_code;
    const Json& check = c.config.contains("Healthcheck") ? c.config["Healthcheck"] : Json();
    // A test list starting with "NONE" disables the health check in Docker, so such a container
    // reports no Health at all, like one without a check.
    bool has_health = check.is_object() && check.contains("Test") && check["Test"].is_array() && !check["Test"].empty() &&
                      check["Test"][0] != "NONE";
    if (has_health && (c.state == "running" || c.state == "restarting")) {
        // The inspect route counts before it calls this. With healthy_after_ at 2, the first
        // inspection after a start says "starting" and the second "healthy". A negative value
        // keeps it at "starting" for good.
        bool healthy = c.state == "running" && healthy_after_ >= 0 && c.inspections >= healthy_after_;
        state["Health"] = Json{{"Status", healthy ? "healthy" : "starting"}, {"FailingStreak", 0}, {"Log", Json::array()}};
    }
    Json config = Json::object();
    // Only these keys are copied, which keeps the internal "_SeedMounts" entry out of the answer.
    for (const char* key : {"Image", "Env", "Cmd", "Labels", "Healthcheck"})
        if (c.config.contains(key)) config[key] = c.config[key];
    Json mounts = Json::array();
    const Json& host_mounts = c.host_config.contains("Mounts") ? c.host_config["Mounts"] : Json::array();
    for (const auto& mount : host_mounts)
        mounts.push_back(Json{{"Type", "volume"},
                              {"Name", mount.value("Source", "")},
                              {"Source", fmt::format("/var/lib/docker/volumes/{}/_data", mount.value("Source", ""))},
                              {"Destination", mount.value("Target", "")},
                              {"Driver", "local"}});
    // Mounts seeded by add_container are already in the answer's form and replace the list derived
    // from HostConfig.
    if (c.config.contains("_SeedMounts")) mounts = c.config["_SeedMounts"];
    Json host_config = c.host_config;
    host_config.erase("Mounts");
    return Json{{"Id", c.id},
                {"Created", "2026-01-01T00:00:00.000000000Z"},
                {"Name", "/" + c.name},
                {"RestartCount", c.restart_count},
                {"State", state},
                {"Config", config},
                {"HostConfig", host_config},
                {"Mounts", mounts}};
}

// Builds the shorter form used by the container list. Ports appear only while the container is
// running.
Json FakeDockerEngine::list_doc(const Container& c) const {
    Json ports = Json::array();
    if (c.state == "running" && c.host_config.contains("PortBindings") && c.host_config["PortBindings"].is_object()) {
        for (const auto& [key, list] : c.host_config["PortBindings"].items()) {
            // A binding key such as "5432/tcp" gives port 5432 and type "tcp"; a bare "5432" is
            // taken as tcp as well.
            int private_port = std::stoi(key.substr(0, key.find('/')));
            std::string type = key.find('/') == std::string::npos ? "tcp" : key.substr(key.find('/') + 1);
            for (const auto& binding : list) {
                Json entry{{"IP", binding.value("HostIp", "0.0.0.0")}, {"PrivatePort", private_port}, {"Type", type}};
                std::string host_port = binding.value("HostPort", "");
                // PublicPort is left out when the binding names no host port, since an empty
                // string cannot be converted to a number.
                if (!host_port.empty()) entry["PublicPort"] = std::stoi(host_port);
                ports.push_back(entry);
            }
        }
    }
    Json names = c.name.empty() ? Json::array() : Json::array({"/" + c.name});
    return Json{{"Id", c.id},
                {"Names", names},
                {"Image", c.config.value("Image", "")},
                {"State", c.state},
                {"Status", c.state == "running" ? "Up 5 seconds" : "Exited (0) 5 seconds ago"},
                {"Ports", ports},
                {"Labels", c.config.value("Labels", Json::object())}};
}

// Answers an engine call from the in-memory state. The caller must hold mutex_ and catch
// exceptions: bad JSON, a wrong field type or a non-numeric tail throws, and route makes a 400 of
// it.
FakeDockerEngine::Reply FakeDockerEngine::engine_route(const EngineRequest& request) {
    // Segments are decoded one by one, so an encoded "/" stays inside its segment and no dot
    // segment is ever resolved, as the engine's router does with the raw path.
    std::vector<std::string> parts;
    for (const auto& raw : split(request.route(), '/'))
        if (!raw.empty()) parts.push_back(percent_decode(raw, false));
    const std::string& m = request.method;
    auto json = [](int status, const Json& value) { return Reply{status, "application/json", value.dump() + "\n"}; };
    auto none = [](int status) { return Reply{status, "text/plain", ""}; };
    auto no_such = [&](const std::string& ref) { return json(404, message("No such container: " + ref)); };

    if (m == "GET" && parts == std::vector<std::string>{"_ping"}) return Reply{200, "text/plain", "OK"};

    if (parts.size() == 2 && parts[0] == "containers" && parts[1] == "json" && m == "GET") {
        bool all = truthy(request.query, "all");
        std::vector<std::string> labels;
        // The label filter may be a list, {"label":["app=db"]}, or a map whose keys are the
        // filters, {"label":{"app=db":true}}. Both end up as the same list of strings.
        if (auto it = request.query.find("filters"); it != request.query.end() && !it->second.empty()) {
            Json filters = Json::parse(it->second);
            if (filters.contains("label")) {
                const Json& label = filters["label"];
                if (label.is_array())
                    for (const auto& l : label) labels.push_back(l.get<std::string>());
                else if (label.is_object())
                    for (const auto& [k, v] : label.items()) labels.push_back(k);
            }
        }
        Json list = Json::array();
        for (const auto& c : containers_) {
            if (!all && c.state != "running") continue;
            const Json container_labels = c.config.value("Labels", Json::object());
            bool keep = true;
            for (const auto& filter : labels) {
                // A filter without "=" asks only that the label exists. Otherwise the text after
                // the first "=" must equal its value, so "app=x=y" looks for "x=y" under "app". A
                // container has to satisfy every filter to be listed.
                auto equals = filter.find('=');
                std::string key = filter.substr(0, equals);
                if (!container_labels.contains(key)) keep = false;
                else if (equals != std::string::npos && container_labels[key] != filter.substr(equals + 1)) keep = false;
            }
            if (keep) list.push_back(list_doc(c));
        }
        return json(200, list);
    }

    if (parts.size() == 2 && parts[0] == "containers" && parts[1] == "create" && m == "POST") {
        std::string name = request.query.count("name") ? request.query.at("name") : "";
        // One leading slash is allowed, and the name itself needs at least two characters: "db"
        // passes and "d" is refused.
        static const std::regex kName("^/?[a-zA-Z0-9][a-zA-Z0-9_.-]+$");
        if (!name.empty() && !std::regex_match(name, kName))
            return json(400, message(fmt::format("Invalid container name ({}), only [a-zA-Z0-9][a-zA-Z0-9_.-] are allowed", name)));
        if (!name.empty() && name.front() == '/') name.erase(0, 1);
        Json body = request.body_json();
        if (!body.is_object()) return json(400, message("config cannot be empty in order to create a container"));
        // Stored names have no leading slash, so this compares like with like. The test for an
        // empty name matters because find("") could return a container that was added without a
        // name.
        if (const Container* other = find(name); other && !name.empty())
            return json(409, message(fmt::format("Conflict. The container name \"/{}\" is already in use by container "
                                                 "\"{}\". You have to remove (or rename) that container to be able to "
                                                 "reuse that name.",
                                                 name, other->id)));
        std::string image = body.value("Image", "");
        bool present = std::any_of(images_.begin(), images_.end(), [&](const Json& i) {
            for (const auto& tag : i.value("RepoTags", Json::array()))
                if (tag == image) return true;
            return false;
        });
        // The image must have been added or pulled before. The answer is a 404, as for an unknown
        // container, so a client tells the two apart by the message.
        if (!present) return json(404, message("No such image: " + image));
        Container c;
        c.id = new_id();
        // new_id has already advanced the counter, so an id ending in "c0ffee07" goes with the
        // name "fake_8".
        c.name = name.empty() ? fmt::format("fake_{}", next_id_) : name;
        c.host_config = body.value("HostConfig", Json::object());
        // HostConfig is stored apart from the rest, so it is taken out of the body before that
        // becomes the config.
        body.erase("HostConfig");
        c.config = body;
        // A mounted volume that does not exist yet is created without labels, as the engine does
        // for named volumes. One that exists keeps its record.
        for (const auto& volume : mount_names(c.host_config, Json()))
            if (!volumes_.count(volume)) volumes_[volume] = Json{{"Name", volume}, {"Labels", Json::object()}};
        containers_.push_back(c);
        return json(201, Json{{"Id", c.id}, {"Warnings", Json::array()}});
    }

    if (parts.size() >= 2 && parts[0] == "containers") {
        const std::string& ref = parts[1];
        // May be null; each branch below answers 404 in that case before it touches the container.
        Container* c = find(ref);
        if (parts.size() == 3 && parts[2] == "json" && m == "GET") {
            if (!c) return no_such(ref);
            ++c->inspections;
            if (c->state == "restarting") ++c->restart_count;  // the policy tried again meanwhile
            return json(200, inspect_doc(*c));
        }
        if (parts.size() == 3 && m == "POST" && (parts[2] == "start" || parts[2] == "stop" || parts[2] == "restart")) {
            if (!c) return no_such(ref);
            if (parts[2] == "stop") {
                // A container its restart policy keeps bringing back is stopped like a running one.
                if (c->state != "running" && c->state != "restarting") return none(304);
                c->state = "exited";
                return none(204);
            }
            // Only "start" is a no-op on a running container. "restart" goes on and begins a new
            // run.
            if (parts[2] == "start" && (c->state == "running" || c->state == "restarting")) return none(304);
            // Refuses to start when another running container publishes one of the same host
            // ports. The check comes before any change, so a refused container keeps its state,
            // and its own ports do not count against it on a restart.
            for (const auto& port : host_ports(c->host_config)) {
                for (const auto& other : containers_) {
                    if (&other == c || other.state != "running") continue;
                    auto theirs = host_ports(other.host_config);
                    if (std::find(theirs.begin(), theirs.end(), port) != theirs.end())
                        return json(500, message(fmt::format(
                                             "driver failed programming external connectivity on endpoint {} ({}): "
                                             "Bind for 127.0.0.1:{} failed: port is already allocated",
                                             c->name, c->id, port)));
                }
            }
            // Each start begins the health count anew, so the container goes through "starting"
            // again.
            c->inspections = 0;
            // The start itself still succeeds with 204, as with an engine that launches a process
            // which then dies. The crash shows only on inspection: "restarting", the exit code,
            // and a restart count that grows from 1 to 2 on the first inspect.
            if (crash_on_start_) {
                c->state = "restarting";
                c->restart_count = 1;
                c->exit_code = *crash_on_start_;
                return none(204);
            }
            c->state = "running";
            return none(204);
        }
        if (parts.size() == 2 && m == "DELETE") {
            if (!c) return no_such(ref);
            if ((c->state == "running" || c->state == "restarting") && !truthy(request.query, "force"))
                return json(409, message(fmt::format("cannot remove container \"/{}\": container is {}: stop the "
                                                     "container before removing or force remove",
                                                     c->name, c->state)));
            // The id is copied because c points into the list being erased from, where elements
            // may move while the predicate runs. The container's volumes stay.
            std::string id = c->id;
            std::erase_if(containers_, [&](const Container& x) { return x.id == id; });
            return none(204);
        }
        if (parts.size() == 3 && parts[2] == "logs" && m == "GET") {
            if (!c) return no_such(ref);
            auto frames = c->logs;
            if (auto tail = request.query.find("tail"); tail != request.query.end() && tail->second != "all") {
                std::size_t n = std::stoul(tail->second);
                // Keeps the last n frames: with 5 frames and a tail of 2, the first 3 go. A tail
                // of 0 leaves none. Frames are counted, not lines of text.
                if (frames.size() > n) frames.erase(frames.begin(), frames.end() - static_cast<std::ptrdiff_t>(n));
            }
            std::string stream;
            for (const auto& [type, payload] : frames) stream += frame(type, payload);
            Reply reply{200, "application/vnd.docker.multiplexed-stream", ""};
            reply.streamed = true;
            // Pieces are cut by size without regard to frame borders, so a reader has to
            // reassemble headers and payloads. A 6-byte payload makes a 14-byte frame, sent as 5,
            // 5 and 4 bytes with a chunk of 5. The minimum of 1 keeps the loop moving when the
            // chunk size is 0.
            std::size_t chunk = std::max<std::size_t>(1, c->log_chunk);
            // A break sends the first half only: of those 14 bytes 7 go out, as 5 and 2, and the
            // closing chunk is then left off.
            std::size_t limit = c->log_break ? stream.size() / 2 : stream.size();
            for (std::size_t at = 0; at < limit; at += chunk)
                reply.pieces.emplace_back(std::chrono::milliseconds(0), stream.substr(at, std::min(chunk, limit - at)));
            reply.broken = c->log_break;
            return reply;
        }
        if (parts.size() == 3 && parts[2] == "stats" && m == "GET") {
            if (!c) return no_such(ref);
            // The default sample is chosen for easy sums: total usage grows by 100000000 while
            // system usage grows by 1000000000, a tenth, which over 4 CPUs makes 40 percent in
            // Docker's usual formula. Memory is 50 MiB of 2 GiB.
            Json sample = c->stats.value_or(Json{
                {"read", "2026-01-01T00:00:01Z"},
                {"cpu_stats", {{"cpu_usage", {{"total_usage", 400000000}}}, {"system_cpu_usage", 20000000000}, {"online_cpus", 4}}},
                {"precpu_stats", {{"cpu_usage", {{"total_usage", 300000000}}}, {"system_cpu_usage", 19000000000}}},
                {"memory_stats", {{"usage", 52428800}, {"limit", 2147483648}}}});
            return json(200, sample);
        }
    }

    if (parts == std::vector<std::string>{"images", "create"} && m == "POST") {
        std::string from = request.query.count("fromImage") ? request.query.at("fromImage") : "";
        std::string tag = request.query.count("tag") && !request.query.at("tag").empty() ? request.query.at("tag") : "latest";
        // A refusal is a plain error status before any progress is sent, unlike a scripted error
        // line, which arrives inside a stream that has already begun with status 200.
        if (pull_refusal_) return json(pull_refusal_->first, message(pull_refusal_->second));
        // The script is copied, not used up, so each later pull plays the same steps again.
        std::vector<PullStep> steps = pull_;
        if (steps.empty()) {
            steps = {{Json{{"status", fmt::format("Pulling from library/{}", from)}, {"id", tag}}.dump(), {}},
                     {Json{{"status", "Pulling fs layer"}, {"progressDetail", Json::object()}, {"id", "a1"}}.dump(), {}},
                     {Json{{"status", "Downloading"}, {"progressDetail", {{"current", 50}, {"total", 100}}}, {"id", "a1"}}.dump(), {}},
                     {Json{{"status", "Pull complete"}, {"progressDetail", Json::object()}, {"id", "a1"}}.dump(), {}},
                     {Json{{"status", "Already exists"}, {"progressDetail", Json::object()}, {"id", "b2"}}.dump(), {}},
                     {Json{{"status", fmt::format("Status: Downloaded newer image for {}:{}", from, tag)}}.dump(), {}}};
        }
        Reply reply{200, "application/json", ""};
        reply.streamed = true;
        bool failed = false;
        for (const auto& step : steps) {
            reply.pieces.emplace_back(step.delay, step.line + "\r\n");
            // Covers records with an "error" or "errorDetail" key. Such a pull streams all its
            // lines but adds no image.
            if (step.line.find("\"error") != std::string::npos) failed = true;
        }
        if (!failed) {
            std::string repo_tag = fmt::format("{}:{}", from, tag);
            bool present = std::any_of(images_.begin(), images_.end(), [&](const Json& i) {
                for (const auto& t : i.value("RepoTags", Json::array()))
                    if (t == repo_tag) return true;
                return false;
            });
            // The image is listed as soon as the reply is built, before the client has read the
            // delayed progress lines. Pulling the same tag again does not add a second record.
            if (!present)
                images_.push_back(Json{{"Id", fmt::format("sha256:{:064x}", next_id_++)},
                                       {"RepoTags", Json::array({repo_tag})},
                                       {"Size", 400 * 1048576LL},
                                       {"Created", 1700000000}});
        }
        return reply;
    }

    if (parts == std::vector<std::string>{"images", "json"} && m == "GET") return json(200, Json(images_));

    if (parts == std::vector<std::string>{"volumes", "create"} && m == "POST") {
        Json body = request.body_json();
        std::string name = body.value("Name", "");
        if (name.empty()) name = new_id();
        // Creating a volume that exists is not an error: the stored record, with its first labels,
        // is returned with 201.
        if (!volumes_.count(name)) volumes_[name] = Json{{"Name", name}, {"Labels", body.value("Labels", Json::object())}};
        Json volume = volumes_[name];
        // These fields are added to the copy that is sent; the stored record holds just the name
        // and labels.
        volume["Driver"] = "local";
        volume["Mountpoint"] = fmt::format("/var/lib/docker/volumes/{}/_data", name);
        volume["Scope"] = "local";
        return json(201, volume);
    }

    if (parts.size() == 2 && parts[0] == "volumes" && m == "GET") {
        auto found = volumes_.find(parts[1]);
        if (found == volumes_.end()) return json(404, message(fmt::format("get {}: no such volume", parts[1])));
        Json volume = found->second;
        volume["Driver"] = "local";
        volume["Mountpoint"] = fmt::format("/var/lib/docker/volumes/{}/_data", parts[1]);
        volume["Scope"] = "local";
        return json(200, volume);
    }

    if (parts.size() == 2 && parts[0] == "volumes" && m == "DELETE") {
        const std::string& name = parts[1];
        if (!volumes_.count(name)) return json(404, message(fmt::format("get {}: no such volume", name)));
        // A volume is in use as soon as any container refers to it, stopped ones and seeded mounts
        // included. The containers have to be removed first.
        for (const auto& c : containers_) {
            auto used = mount_names(c.host_config, c.config);
            if (std::find(used.begin(), used.end(), name) != used.end())
                return json(409, message(fmt::format("remove {}: volume is in use - [{}]", name, c.id)));
        }
        volumes_.erase(name);
        return none(204);
    }

    return json(404, message("page not found"));
}

// Puts a container straight into the state, without the checks of the create route: the name may
// be taken and the image unknown, and mounted volumes get no record. It is running unless the spec
// says otherwise. Returns the id for later calls.
std::string FakeDockerEngine::add_container(const Json& spec) {
    std::lock_guard lock(mutex_);
    Container c;
    // new_id runs even when the spec brings its own id, so the counter advances either way.
    c.id = spec.value("Id", new_id());
    c.name = spec.value("Name", "");
    while (!c.name.empty() && c.name.front() == '/') c.name.erase(0, 1);
    c.state = spec.value("State", "running");
    c.config = Json::object();
    c.config["Image"] = spec.value("Image", "postgres:16");
    if (spec.contains("Env")) c.config["Env"] = spec["Env"];
    if (spec.contains("Cmd")) c.config["Cmd"] = spec["Cmd"];
    c.config["Labels"] = spec.value("Labels", Json::object());
    if (spec.contains("Healthcheck")) c.config["Healthcheck"] = spec["Healthcheck"];
    // Kept under a private key because these mounts are in the inspect form. inspect_doc shows
    // them unchanged, and mount_names counts their volumes as used.
    if (spec.contains("Mounts")) c.config["_SeedMounts"] = spec["Mounts"];
    c.host_config = Json::object();
    if (spec.contains("PortBindings")) c.host_config["PortBindings"] = spec["PortBindings"];
    // Replaces the whole host config, so a PortBindings entry at the top level of the spec is lost
    // when HostConfig is given too.
    if (spec.contains("HostConfig")) c.host_config = spec["HostConfig"];
    containers_.push_back(c);
    return c.id;
}

void FakeDockerEngine::add_image(const std::string& repo_tag, std::uint64_t size, std::string id, std::int64_t created) {
    std::lock_guard lock(mutex_);
    if (id.empty()) id = fmt::format("sha256:{:064x}", next_id_++);
    images_.push_back(Json{{"Id", id}, {"RepoTags", Json::array({repo_tag})}, {"Size", size}, {"Created", created}});
}

// Stores the record exactly as given, for images that add_image cannot express, such as one with
// several tags or none.
void FakeDockerEngine::add_image_record(const Json& record) {
    std::lock_guard lock(mutex_);
    images_.push_back(record);
}

// Overwrites a volume of the same name, labels included, whereas the create route would keep the
// old one.
void FakeDockerEngine::add_volume(const std::string& name, const Json& labels) {
    std::lock_guard lock(mutex_);
    volumes_[name] = Json{{"Name", name}, {"Labels", labels}};
}

// Removes a container whatever its state, as if someone had done it behind the client's back. An
// unknown reference is ignored.
void FakeDockerEngine::remove_container(const std::string& ref) {
    std::lock_guard lock(mutex_);
    if (Container* c = find(ref)) {
        std::string id = c->id;
        std::erase_if(containers_, [&](const Container& x) { return x.id == id; });
    }
}

// An empty list brings back the built-in progress lines.
void FakeDockerEngine::set_pull(std::vector<PullStep> steps) {
    std::lock_guard lock(mutex_);
    pull_ = std::move(steps);
}

void FakeDockerEngine::set_pull_refusal(int status, std::string text) {
    std::lock_guard lock(mutex_);
    pull_refusal_ = std::make_pair(status, std::move(text));
}

// The threshold applies to all containers at once, including those already running. 0 makes them
// healthy from the start, and a negative value never.
void FakeDockerEngine::set_healthy_after(int inspections) {
    std::lock_guard lock(mutex_);
    healthy_after_ = inspections;
}

// Affects later starts only; a container already restarting stays so after the setting is cleared
// with nullopt.
void FakeDockerEngine::set_crash_on_start(std::optional<int> exit_code) {
    std::lock_guard lock(mutex_);
    crash_on_start_ = exit_code;
}

// Replaces the container's log as a whole. An unknown reference is ignored, so the container has
// to be added first.
void FakeDockerEngine::set_logs(const std::string& ref, std::vector<std::pair<int, std::string>> frames,
                                std::size_t chunk_size, bool break_midway) {
    std::lock_guard lock(mutex_);
    if (Container* c = find(ref)) {
        c->logs = std::move(frames);
        c->log_chunk = chunk_size;
        c->log_break = break_midway;
    }
}

void FakeDockerEngine::set_stats(const std::string& ref, const Json& sample) {
    std::lock_guard lock(mutex_);
    if (Container* c = find(ref)) c->stats = sample;
}

// Entries are tried in the order they were added and the first match answers, so an unlimited
// failure hides a later one for the same method and path.
void FakeDockerEngine::fail(std::string method, std::string pattern, int status, std::string text, int times) {
    std::lock_guard lock(mutex_);
    failures_.push_back(Failure{std::move(method), std::move(pattern), status, std::move(text), times});
}

void FakeDockerEngine::hold(std::string method, std::string pattern) {
    std::lock_guard lock(mutex_);
    holds_.emplace_back(std::move(method), std::move(pattern));
    // Set back to false so that a hold made after an earlier release blocks again.
    held_released_ = false;
}

// Lets the waiting answers go and drops the hold patterns, so later requests are not held. The
// waiting threads share stopping_cv_ with the shutdown and test both conditions when they wake.
void FakeDockerEngine::release_held() {
    {
        std::lock_guard lock(mutex_);
        holds_.clear();
        held_released_ = true;
    }
    stopping_cv_.notify_all();
}

// Returns a copy, so the caller can go through it while connection threads keep adding requests.
std::vector<EngineRequest> FakeDockerEngine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeDockerEngine::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// Reads the state without counting as an inspection, so a test can look at a container without
// bringing it closer to "healthy".
std::optional<Json> FakeDockerEngine::inspect(const std::string& ref) const {
    std::lock_guard lock(mutex_);
    if (const Container* c = find(ref)) return inspect_doc(*c);
    return std::nullopt;
}

bool FakeDockerEngine::has_volume(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return volumes_.count(name) > 0;
}

bool FakeDockerEngine::has_image(const std::string& repo_tag) const {
    std::lock_guard lock(mutex_);
    for (const auto& image : images_)
        for (const auto& tag : image.value("RepoTags", Json::array()))
            if (tag == repo_tag) return true;
    return false;
}

std::vector<std::string> FakeDockerEngine::container_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& c : containers_) names.push_back(c.name);
    return names;
}

// Maps the "/_fake/" paths to the public setters, so a test in another process can script the fake
// over the same socket. Must be called without mutex_ held: the setters lock it, and the branches
// that touch fields directly take it themselves.
std::pair<int, Json> FakeDockerEngine::control(const std::string& method, const std::string& route, const Json& body) {
    auto ok = [] { return std::make_pair(200, Json{{"ok", true}}); };
    if (method == "POST" && route == "/_fake/containers") return {201, Json{{"Id", add_container(body)}}};
    if (method == "DELETE" && route.rfind("/_fake/containers/", 0) == 0) {
        remove_container(route.substr(std::string("/_fake/containers/").size()));
        return ok();
    }
    if (method == "POST" && route == "/_fake/images") {
        add_image(body.value("RepoTag", "postgres:16"), body.value("Size", 100 * 1048576ULL), body.value("Id", ""),
                  body.value("Created", 1700000000LL));
        return ok();
    }
    if (method == "POST" && route == "/_fake/volumes") {
        add_volume(body.value("Name", ""), body.value("Labels", Json::object()));
        return ok();
    }
    if (method == "POST" && route == "/_fake/pull") {
        std::vector<PullStep> steps;
        // A step is either a raw "line", sent as written even if it is not JSON, or a "record"
        // that is serialized here.
        for (const auto& step : body.value("steps", Json::array()))
            steps.push_back({step.contains("line") ? step["line"].get<std::string>() : step["record"].dump(),
                             std::chrono::milliseconds(step.value("delayMs", 0))});
        set_pull(std::move(steps));
        return ok();
    }
    if (method == "POST" && route == "/_fake/fail") {
        // With an empty object as the body, every GET of "/_ping" fails with 500 until the
        // failures are cleared, since times defaults to -1.
        fail(body.value("method", "GET"), body.value("path", "/_ping"), body.value("status", 500),
             body.value("message", "injected failure"), body.value("times", -1));
        return ok();
    }
    if (method == "DELETE" && route == "/_fake/fail") {
        std::lock_guard lock(mutex_);
        failures_.clear();
        return ok();
    }
    if (method == "POST" && (route == "/_fake/down" || route == "/_fake/up")) {
        std::lock_guard lock(mutex_);
        // Sets a flag instead of calling go_down: the socket stays open, so the later "/_fake/up"
        // can still get through.
        dropping_ = route == "/_fake/down";
        return ok();
    }
    if (method == "POST" && route == "/_fake/health") {
        set_healthy_after(body.value("healthyAfter", 2));
        return ok();
    }
    if (method == "POST" && route == "/_fake/crash") {
        // A body without an integer exitCode turns crashing off.
        set_crash_on_start(body.contains("exitCode") && body["exitCode"].is_number_integer()
                               ? std::optional<int>(body["exitCode"].get<int>())
                               : std::nullopt);
        return ok();
    }
    if (method == "POST" && route == "/_fake/logs") {
        std::vector<std::pair<int, std::string>> frames;
        // Each frame is a pair of stream number and text, such as [1, "ready\n"].
        for (const auto& f : body.value("frames", Json::array())) frames.emplace_back(f[0].get<int>(), f[1].get<std::string>());
        set_logs(body.value("container", ""), std::move(frames), body.value("chunk", 5), body.value("break", false));
        return ok();
    }
    if (method == "POST" && route == "/_fake/stats") {
        set_stats(body.value("container", ""), body.value("sample", Json::object()));
        return ok();
    }
    if (method == "GET" && route == "/_fake/requests") {
        Json list = Json::array();
        for (const auto& r : requests())
            list.push_back(Json{{"method", r.method}, {"target", r.target}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
        return {200, list};
    }
    if (method == "DELETE" && route == "/_fake/requests") {
        clear_requests();
        return ok();
    }
    if (method == "GET" && route == "/_fake/state") {
        // One lock covers all three lists, so the snapshot shows a single moment.
        std::lock_guard lock(mutex_);
        Json containers = Json::array();
        for (const auto& c : containers_) containers.push_back(inspect_doc(c));
        Json volumes = Json::array();
        for (const auto& [name, v] : volumes_) volumes.push_back(v);
        return {200, Json{{"containers", containers}, {"images", images_}, {"volumes", volumes}}};
    }
    // Returns the engine to an empty state and ends dropping as well. The id counter goes on, so
    // ids generated after a reset do not repeat earlier ones.
    if (method == "POST" && route == "/_fake/reset") {
        std::lock_guard lock(mutex_);
        containers_.clear();
        images_.clear();
        volumes_.clear();
        pull_.clear();
        pull_refusal_.reset();
        failures_.clear();
        requests_.clear();
        healthy_after_ = 2;
        crash_on_start_.reset();
        dropping_ = false;
        return ok();
    }
    return {404, message("no such control path: " + method + " " + route)};
}

}  // namespace zentrova::tests::fakes
