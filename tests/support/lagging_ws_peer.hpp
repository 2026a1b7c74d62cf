// A WebSocket peer on a bare socket that reads only when told to, so a server meets a page
// that has fallen behind (a suspended tab, a client that stopped reading). Its receive buffer
// is made small so that the kernel holds little on its behalf.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::tests::support {

class LaggingPeer {
public:
    // Opens /ipc?token=`token` on 127.0.0.1:`port`, offering compression as browsers do.
    LaggingPeer(std::uint16_t port, const std::string& token);
    ~LaggingPeer();
    LaggingPeer(const LaggingPeer&) = delete;
    LaggingPeer& operator=(const LaggingPeer&) = delete;

    const std::string& handshake() const { return handshake_; }

    // Sends one masked text frame, as a browser does.
    void send_text(const std::string& text);
    // Sends one masked frame of any kind: `fin` false leaves its message open for
    // continuation frames (opcode 0).
    void send_frame(int opcode, std::string_view payload, bool fin);
    // The bytes of such a frame, to send many at once with send_bytes.
    static std::string masked_frame(int opcode, std::string_view payload, bool fin);
    void send_bytes(const std::string& bytes) { write_all(bytes); }

    // The next text frame's payload (server frames are unmasked and, here, unfragmented).
    // Throws when the server closed the socket instead.
    std::string next_text();

    struct Closing {
        int texts = 0;                      // text frames read before the end
        std::optional<std::uint16_t> code;  // of the close frame; none when none came
    };
    // Reads everything until the server closes the socket. Throws when nothing ends within
    // `limit_ms`.
    Closing read_until_closed(int limit_ms);

private:
    struct Frame {
        int opcode = 0;
        std::string payload;
    };
    std::optional<Frame> next_frame();
    void write_all(const std::string& bytes);
    bool fill();
    bool need(std::size_t bytes);

    int fd_ = -1;
    std::string buffer_;
    std::string handshake_;
};

}  // namespace zentrova::tests::support
