/*
 * Answers HTTP requests on a loopback port with responses registered by path and keeps a copy of
 * what was asked. The constructor opens the socket and starts one thread, which waits on the
 * listener and on a pipe and finishes one connection before it accepts the next. Test threads
 * share the routes and the recorded requests with that thread under one mutex. The destructor ends
 * the loop through the pipe and joins the thread before it closes the descriptors.
 */
#include "fakes/http_fake_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zentrova::tests::fakes {
namespace {

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

// send may take part of the data, so the rest is sent again from where it stopped. MSG_NOSIGNAL
// turns a closed peer into an error return; without it SIGPIPE would end the test process.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

FakeHttpServer::FakeHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname reads the choice back for url().
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Started last, because serve() uses the listener and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
    char byte = 0;
    // The byte makes poll return in serve(). An answer in progress is finished first, and the
    // descriptors stay open until the thread has been joined.
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void FakeHttpServer::route(std::string path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    routes_[std::move(path)] = std::move(response);
}

std::string FakeHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::serve() {
    while (true) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before the listener, so a connection still waiting at shutdown is not accepted.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void FakeHttpServer::answer(int client) {
    std::string received;
    std::size_t header_end = std::string::npos;
    char buffer[8192];
    // The headers may arrive in several reads. The whole text is searched each time, so a blank
    // line split between two reads is still found. A client that closes earlier leaves no record.
    while (header_end == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        received.append(buffer, static_cast<std::size_t>(n));
        header_end = received.find("\r\n\r\n");
    }
    RecordedRequest request;
    std::string head = received.substr(0, header_end);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t first = request_line.find(' ');
    std::size_t second = request_line.find(' ', first + 1);
    request.method = request_line.substr(0, first);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, which gives the path "/a?b=1".
    request.path = request_line.substr(first + 1, second - first - 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t value = line.find_first_not_of(' ', colon + 1);
            // Lower-case names let the content-length lookup below work however the client spelled
            // it.
            request.headers[lower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
        }
        at = end + 2;
    }
    // Bytes read past the blank line already belong to the body; the loop below fetches what is
    // still missing.
    request.body = received.substr(header_end + 4);
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
        std::size_t wanted = std::stoul(length->second);
        while (request.body.size() < wanted) {
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.body.append(buffer, static_cast<std::size_t>(n));
        }
    }

    FakeResponse response{404, "text/plain", "not found", true};
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is sent, so a client that has its answer finds its request in
        // requests().
        requests_.push_back(request);
        // Routes are matched without the query string, while the recorded path keeps it.
        std::string path = request.path.substr(0, request.path.find('?'));
        if (auto found = routes_.find(path); found != routes_.end()) response = found->second;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) + "\r\n";
    reply += "Content-Type: " + response.content_type + "\r\nConnection: close\r\n";
    if (response.announce_length && response.status != 204)
        reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    reply += "\r\n";
    send_all(client, reply);
    if (response.status != 204) send_all(client, response.body);
    ::shutdown(client, SHUT_WR);
}

}  // namespace zentrova::tests::fakes
