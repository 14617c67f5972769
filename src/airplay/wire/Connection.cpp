// The control connection and its switch to encryption.
#include "airplay/wire/Connection.h"

namespace telvane::pairing {

std::unique_ptr<Connection> Connection::open(const std::string& host, int port, double timeout)
{
    auto connection = std::make_unique<Connection>(TcpStream::connect(host, port, timeout));
    connection->host_ = host;
    connection->port_ = port;
    return connection;
}

Connection::Connection(std::unique_ptr<TcpStream> tcp)
    : localAddress_(tcp->localAddress()), tcp_(tcp.get()), ownedTcp_(std::move(tcp)), channel_(*ownedTcp_)
{
}

void Connection::encrypt(const ControlKeys& keys)
{
    encrypted_ = std::make_unique<EncryptedStream>(std::move(ownedTcp_), keys.write, keys.read);
    channel_.setStream(*encrypted_);
}

void Connection::close() { tcp_->close(); }

}  // namespace telvane::pairing
