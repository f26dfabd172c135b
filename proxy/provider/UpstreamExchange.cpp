/*
 * Runs one forwarded query as a chain of connection callbacks. start makes the connection and an
 * exchange owned by its state handler. Once the connection is ready the copied query is sent, sent
 * asks for one message, and received relays it to the client's flow and cancels. Cancelling
 * releases the handlers, which frees the exchange and with it the ExchangeLimit ticket.
 */
#include "UpstreamExchange.h"

#include <utility>

namespace hushgate::proxy {

void UpstreamExchange::start(UpstreamConnector& connector, const std::string& host, std::uint16_t port,
                             ByteView query, std::shared_ptr<Flow> flow, const Endpoint& clientEndpoint,
                             ExchangeLimit::Ticket ticket) {
    std::shared_ptr<UpstreamConnection> connection = connector.makeConnection(host, port);
    // Returning here destroys `ticket`, so its place under the ceiling is given back at once.
    if (!connection) return;  // no socket to be had: the client's own resolver times out
    auto exchange = std::make_shared<UpstreamExchange>(Token{}, connection, query, std::move(flow),
                                                       clientEndpoint, std::move(ticket));
    // This capture is the exchange's only strong owner until a send or receive completion takes
    // another.
    connection->setStateUpdateHandler(
        [exchange](ConnectionState state, std::optional<std::error_code>) { exchange->stateChanged(state); });
    connection->start();
}

UpstreamExchange::UpstreamExchange(Token, std::shared_ptr<UpstreamConnection> connection, ByteView query,
                                   std::shared_ptr<Flow> flow, const Endpoint& clientEndpoint,
                                   ExchangeLimit::Ticket ticket)
    : connection_(std::move(connection)),
      query_(query.begin(), query.end()),
      flow_(std::move(flow)),
      clientEndpoint_(clientEndpoint),
      ticket_(std::move(ticket)) {}

// Each step holds the exchange while it runs: cancel() releases the handlers that own it.
void UpstreamExchange::stateChanged(ConnectionState state) {
    const auto self = shared_from_this();
    const auto connection = connection_.lock();
    if (!connection) return;
    if (state == ConnectionState::ready) {
        if (sending_) return;
        sending_ = true;
        // Sends the exchange's own copy of the query, because send needs the bytes alive until its
        // completion runs.
        connection->send(query_, [self](std::optional<std::error_code> error) { self->sent(error); });
    } else if (state == ConnectionState::failed) {
        // A failure cancels, dropping the handlers and so the exchange; preparing, waiting and
        // cancelled states need no action.
        connection->cancel();
    }
}

void UpstreamExchange::sent(std::optional<std::error_code> error) {
    const auto self = shared_from_this();
    const auto connection = connection_.lock();
    if (!connection) return;
    if (error) {
        connection->cancel();
        return;
    }
    // Exactly one message is awaited, and it goes back to the client unchanged.
    connection->receiveMessage(
        [self](std::optional<ByteView> content, std::optional<std::error_code> receiveError) {
            self->received(content, receiveError);
        });
}

void UpstreamExchange::received(std::optional<ByteView> content, std::optional<std::error_code> error) {
    const auto self = shared_from_this();
    // Written inside the callback because `content` is valid only during it. Cancelling after
    // every outcome releases the exchange and its ticket.
    if (content && !error) flow_->writeDatagram(*content, clientEndpoint_);
    if (const auto connection = connection_.lock()) connection->cancel();
}

}  // namespace hushgate::proxy
