// The message reader against HTTP servers nobody here wrote: node's http module (strict about
// Host, chunked answers by default) and Python's http.server (an HTTP/1.0 answer that runs to
// the end of the connection). Each test skips, saying so, when its tool is not installed.
#include "airplay/wire/Connection.h"
#include "airplay/wire/ControlChannel.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace telvane::airplay {
namespace {

bool onPath(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A server process that prints its port on its first line; stopped with the object.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }
    ~ServerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::uint16_t port = 0;

private:
    pid_t pid_ = -1;
};

// GET on the pairing stack's connection (which adds Host).
HttpMessage get(pairing::Connection& connection, const std::string& target)
{
    HttpMessage request;
    request.method = "GET";
    request.target = target;
    return connection.exchange(request, 5);
}

const char* nodeServer = R"(
const http = require('http');
const server = http.createServer((request, response) => {
  response.setHeader('Content-Type', 'text/plain');
  response.write('hello, ');
  setTimeout(() => response.end('chunked world'), 20);
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

TEST(IndependentPeers, NodeRequiresHostAndAnswersChunked)
{
    if (!onPath("node"))
        GTEST_SKIP() << "node is not installed (Debian: nodejs)";
    ServerProcess node({"node", "-e", nodeServer});
    ASSERT_NE(node.port, 0);

    // The server is strict: a request without Host is a 400 (so the requests below carry one).
    {
        std::string error;
        auto socket = Socket::connect({"127.0.0.1", node.port}, Deadline::in(5), error);
        ASSERT_TRUE(socket) << error;
        ASSERT_TRUE(socket->sendAll("GET / HTTP/1.1\r\n\r\n", Deadline::in(5)));
        HttpReader reader;
        auto answer = reader.read(*socket, HttpReader::Kind::response, Deadline::in(5));
        ASSERT_TRUE(answer.message) << answer.detail;
        EXPECT_EQ(answer.message->status, 400);
    }

    auto connection = pairing::Connection::open("127.0.0.1", node.port, 5);
    for (int i = 0; i < 2; ++i) {  // twice on one connection: the chunked body ends where it should
        HttpMessage answer = get(*connection, "/server-info");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(Text::asciiLower(answer.header("Transfer-Encoding").value_or("")), "chunked");
        EXPECT_EQ(answer.body, "hello, chunked world");
    }

    ControlChannel control({"127.0.0.1", node.port}, "SESSION");
    auto answer = control.request("GET", "/playback-info", {}, {}, 5);
    ASSERT_TRUE(answer.response) << answer.failure;
    EXPECT_EQ(answer.response->status, 200);
    EXPECT_EQ(answer.response->body, "hello, chunked world");
}

const char* pythonServer = R"(
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.end_headers()
        self.wfile.write(b'up to the end of the connection')
    def log_message(self, *arguments):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_port, flush=True)
server.serve_forever()
)";

TEST(IndependentPeers, PythonAnswersWithoutALengthUpToTheEnd)
{
    if (!onPath("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ServerProcess python({"python3", "-c", pythonServer});
    ASSERT_NE(python.port, 0);
    auto connection = pairing::Connection::open("127.0.0.1", python.port, 5);
    HttpMessage answer = get(*connection, "/server-info");
    EXPECT_EQ(answer.protocol, "HTTP/1.0");
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.header("Content-Length"));
    EXPECT_EQ(answer.body, "up to the end of the connection");
}

}  // namespace
}  // namespace telvane::airplay
