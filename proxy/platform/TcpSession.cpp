#include "TcpSession.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "DNSProxyProvider.h"
#include "DnsMessage.h"
#include "TcpSessionRegistry.h"
#include "TcpUpstreamExchange.h"

namespace hushgate::proxy {

namespace {

std::vector<std::uint8_t> prefixed(ByteView message) {
    std::vector<std::uint8_t> out;
    out.reserve(message.size() + 2);
    out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(message.size() & 0xff));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

}  // namespace

TcpSession::TcpSession(asio::ip::tcp::socket socket, std::shared_ptr<DNSProxyProvider> provider,
                       std::shared_ptr<const TcpSettings> settings)
    : socket_(std::move(socket)),
      idleTimer_(socket_.get_executor()),
      provider_(std::move(provider)),
      settings_(std::move(settings)) {}

TcpSession::~TcpSession() {
    if (settings_->sessions) {
        // Every answer still queued was counted in the budget when it was queued.
        std::size_t queued = 0;
        for (const auto& answer : writes_) queued += answer.size();
        settings_->sessions->releaseAnswers(queued);
        settings_->sessions->remove(this);
    }
}

void TcpSession::start() {
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
}

void TcpSession::closeSoon() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void TcpSession::updateIdle() {
    // Answers still being written do not count: a client that does not take them is no reason to keep it.
    const bool idle = !closed_ && readingHeader_ && pendingForwards_ == 0;
    if (!idle) {
        idleSince_.store(0, std::memory_order_relaxed);
    } else if (idleSince_.load(std::memory_order_relaxed) == 0) {
        idleSince_.store(std::max<Clock::rep>(1, Clock::now().time_since_epoch().count()),
                         std::memory_order_relaxed);
    }
}

void TcpSession::readHeader() {
    if (closed_) return;
    if (pendingForwards_ >= settings_->maxPendingForwards) {
        readPaused_ = true;
        idleTimer_.cancel();  // not idle: answers are on their way
        return;
    }
    // One deadline covers the prefix and the message: a prefix promising more than arrives in time
    // closes the connection, and so does a client that sends nothing.
    armIdleDeadline();
    if (writes_.size() >= settings_->maxQueuedAnswers) {
        // A client that takes none of its answers must not make them pile up here: nothing more is
        // read until it has taken half of them, and it is closed if it takes none within the deadline.
        readPaused_ = true;
        return;
    }
    readingHeader_ = true;
    updateIdle();
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](std::error_code ec, std::size_t) {
                         self->readingHeader_ = false;
                         self->updateIdle();
                         const std::size_t length = (std::size_t{self->header_[0]} << 8) | self->header_[1];
                         if (ec || length == 0) return self->close();
                         self->readBody(length);
                     });
}

void TcpSession::armIdleDeadline() {
    idleTimer_.expires_after(settings_->idleTimeout);
    idleTimer_.async_wait([self = shared_from_this()](std::error_code ec) {
        if (ec || self->idleTimer_.expiry() > std::chrono::steady_clock::now()) return;
        self->close();
    });
}

void TcpSession::readBody(std::size_t length) {
    query_.resize(length);
    asio::async_read(socket_, asio::buffer(query_),
                     [self = shared_from_this()](std::error_code ec, std::size_t) {
                         if (ec) return self->close();
                         // Out of memory: this query is dropped and the session reads the next one.
                         try {
                             self->handleQuery();
                         } catch (const std::bad_alloc&) {
                         }
                         self->readHeader();
                     });
}

void TcpSession::handleQuery() {
    std::vector<std::uint8_t> reply(2 + blockedResponseCapacity(query_.size()));
    const QueryDecision decision = provider_->decide(query_, std::span(reply).subspan(2));
    std::size_t replyLength = 0;
    switch (decision.action) {
        case QueryDecision::Action::reply:
            replyLength = decision.replyLength;
            break;
        case QueryDecision::Action::drop:
            return;
        case QueryDecision::Action::forward:
            if (auto ticket = provider_->exchangeLimit().tryAcquire()) {
                forward(std::move(ticket));
                return;
            }
            // At the exchange ceiling: refused at once, as over UDP.
            replyLength = writeServerFailureResponse(query_, std::span(reply).subspan(2));
            if (replyLength == 0) return;
            break;
    }
    // Its length would not fit the prefix: sent, the client's stream would lose its framing.
    if (replyLength > 0xFFFF) return;
    reply[0] = static_cast<std::uint8_t>(replyLength >> 8);
    reply[1] = static_cast<std::uint8_t>(replyLength & 0xff);
    reply.resize(2 + replyLength);
    send(std::move(reply));
}

void TcpSession::forward(ExchangeLimit::Ticket ticket) {
    ++pendingForwards_;
    TcpUpstreamExchange::start(socket_.get_executor(), settings_->upstream, query_,
                               settings_->upstreamTimeout, std::move(ticket),
                               [self = shared_from_this()](std::optional<ByteView> answer) {
                                   --self->pendingForwards_;
                                   if (answer) self->send(prefixed(*answer));
                                   if (self->readPaused_) {
                                       self->readPaused_ = false;
                                       self->readHeader();
                                   }
                                   self->updateIdle();
                               });
}

void TcpSession::send(std::vector<std::uint8_t> message) {
    if (closed_) return;
    if (settings_->sessions) {
        // Over the daemon's budget, a client that already leaves answers untaken is the one not
        // reading: it goes, and its answers' memory with it.
        if (!settings_->sessions->reserveAnswer(message.size(), !writes_.empty())) return close();
    }
    writes_.push_back(std::move(message));
    if (!writing_) writeNext();
}

void TcpSession::writeNext() {
    if (writes_.empty() || closed_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    asio::async_write(
        socket_, asio::buffer(writes_.front()), [self = shared_from_this()](std::error_code ec, std::size_t) {
            if (ec || self->closed_) return self->close();
            if (self->settings_->sessions) self->settings_->sessions->releaseAnswers(self->writes_.front().size());
            self->writes_.pop_front();
            self->writeNext();
            self->updateIdle();
            if (self->readPaused_ && self->writes_.size() < self->settings_->maxQueuedAnswers / 2) {
                self->readPaused_ = false;
                self->readHeader();
            }
        });
}

void TcpSession::close() {
    if (closed_) return;
    closed_ = true;
    updateIdle();
    if (settings_->sessions) settings_->sessions->remove(this);
    std::error_code ignored;
    idleTimer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // writes_ stays: a write in flight reads its buffer until its handler has run.
}

}  // namespace hushgate::proxy
