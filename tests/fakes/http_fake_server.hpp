// A small HTTP/1.1 server on 127.0.0.1 standing in for the release endpoint, the update
// download host and the analytics service. Each route answers a fixed response; every
// request is recorded. One connection at a time, closed after each answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zentrova::tests::fakes {

struct FakeResponse {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Without it the body simply ends when the connection closes, as a server that does not
    // know the length sends it.
    bool announce_length = true;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    void route(std::string path, FakeResponse response);
    // http://127.0.0.1:PORT + path
    std::string url(std::string_view path) const;
    std::vector<RecordedRequest> requests() const;

private:
    void serve();
    void answer(int client);

    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, FakeResponse> routes_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace zentrova::tests::fakes
