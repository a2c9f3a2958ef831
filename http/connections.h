#pragma once
// The web view's connections, kept by the view itself rather than one thread each: a
// connection costs a thread only while a request it has sent in full is answered. Until then
// it waits in one poll of all, under a deadline, so that clients that send slowly or not at all
// cannot take the threads the pages and the API are answered on; an event stream is written by
// one thread for all, and let go the moment its client closes it.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/web_server.h"

namespace kald::web {

struct Connection;

// httplib's server with the connections above: its parsing, routing and answers, our reading
// and writing. Every answer goes out in one write, on a socket without Nagle's delay.
class ConnectionServer final : public httplib::Server {
public:
    // event: the text of an event stream's next event (the lines as they are now).
    ConnectionServer(const ConnectionLimits& limits, std::function<std::string()> event);
    ~ConnectionServer() override;

    // Binds without sharing the address with another process (no SO_REUSEPORT); the port, or
    // -1 with errno set.
    int Bind(const std::string& address, int port);
    // Serves until Stop, on the calling thread.
    void Serve();
    // Ends the streams, closes every connection, and waits for the answers under way.
    void Stop();

    // The event streams: a place is taken for a request that asks for one, and the stream is
    // told of every change.
    bool TakeStreamPlace();
    std::uint64_t StreamVersion() const;
    void Changed();

    // On the thread that answers a request: the connection is closed once the answer is out
    // (a refusal whose body, if any, is not to be read).
    static void CloseAfterAnswer();
    // The request's connection becomes an event stream once the answer's head and first event
    // are out; shown: the version that event shows. Its place must have been taken.
    static void BecomeStream(std::uint64_t shown);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool AnswerOne(httplib::Stream& stream, bool closeConnection, bool& closed);

    struct State;
    std::unique_ptr<State> state_;
    friend struct State;
};

}  // namespace kald::web
