/*
 * Checks the privileged helper's standard-input request before any action. The order is the size
 * limit, then line-feed termination and UTF-8, then the operation name and argument count from a
 * table, then per-operation argument checks. The result is either the request as sent or a refusal
 * carrying one of AdminProtocol's exit statuses and a one-line reason.
 */
#include "AdminRequest.h"

#include <QStringDecoder>

#include "AdminProtocol.h"
#include "DomainText.h"

namespace {

AdminRefusal notInGrammar(const QString& reason) {
    return {AdminProtocol::notInGrammar, reason};
}

AdminRefusal invalid(const QString& reason) {
    return {AdminProtocol::invalidArgument, reason};
}

// nullopt when every name is a valid domain, else the refusal naming the first that is not.
std::optional<AdminRefusal> checkNames(const QStringList& names) {
    // Argument numbers in the reason start at 1, so a bad second name gives "argument 2 is not a
    // valid domain name".
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!isValidDomain(names[i])) {
            return invalid(QStringLiteral("argument %1 is not a valid domain name").arg(i + 1));
        }
    }
    return std::nullopt;
}

struct Arity {
    const char* operation;
    qsizetype least;
    qsizetype most;  // -1: any number
};

constexpr Arity arities[] = {
    {AdminProtocol::hostsOperation, 0, -1},    {AdminProtocol::enableUnitOperation, 0, 0},
    {AdminProtocol::blockOperation, 1, -1},    {AdminProtocol::unblockOperation, 1, -1},
    {AdminProtocol::listOffOperation, 1, 1},   {AdminProtocol::listOnOperation, 1, 1},
    {AdminProtocol::subscribeOperation, 2, 3}, {AdminProtocol::unsubscribeOperation, 1, 1},
    {AdminProtocol::updateOperation, 0, 1},
};

}  // namespace

bool isListName(const QString& name) {
    // Only lowercase ASCII letters and digits, plus hyphens after the first character: "ads-2"
    // passes, while "-ads" and "Ads" fail.
    if (name.isEmpty() || name.size() > 32) return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool alnum = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!alnum && !(i > 0 && c == u'-')) return false;
    }
    return true;
}

bool isSubscriptionUrl(const QString& url) {
    if (url.size() > 2048) return false;
    for (const QChar c : url) {
        // Refuses control characters, space, DEL and everything non-ASCII, so the 2048 count above
        // is also a byte count.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F) return false;
    }
    const QString lower = url.toLower();
    for (const QLatin1StringView scheme : {QLatin1StringView("http://"), QLatin1StringView("https://")}) {
        if (lower.startsWith(scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

std::variant<AdminRequest, AdminRefusal> parseAdminRequest(const QByteArray& bytes) {
    if (static_cast<std::size_t>(bytes.size()) > AdminProtocol::requestSizeLimit) {
        return AdminRefusal{
            AdminProtocol::requestTooLarge,
            QStringLiteral("request larger than %1 bytes").arg(AdminProtocol::requestSizeLimit)};
    }
    // An empty request has no line feed either, so it is refused here rather than reaching
    // takeFirst below.
    if (bytes.isEmpty() || !bytes.endsWith('\n'))
        return notInGrammar(QStringLiteral("request does not end with a line feed"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return notInGrammar(QStringLiteral("request is not UTF-8"));
    QStringList lines = text.split(u'\n');
    // Splitting "block\na.test\n" gives ["block", "a.test", ""]; dropping the empty tail leaves
    // the operation first, so the list is never empty here.
    lines.removeLast();  // after the final line feed
    AdminRequest request{lines.takeFirst(), lines};

    const Arity* arity = nullptr;
    for (const Arity& candidate : arities) {
        // Operation names in the table are distinct, so at most one entry matches.
        if (request.operation == QLatin1StringView(candidate.operation)) arity = &candidate;
    }
    if (!arity) return notInGrammar(QStringLiteral("unknown operation"));
    const qsizetype count = request.arguments.size();
    // A most of -1 leaves only the lower bound: block with no names fails, and block with a
    // thousand names passes.
    if (count < arity->least || (arity->most >= 0 && count > arity->most)) {
        return notInGrammar(request.operation + QStringLiteral(": wrong number of arguments"));
    }

    const QString& op = request.operation;
    if (op == QLatin1StringView(AdminProtocol::hostsOperation) ||
        op == QLatin1StringView(AdminProtocol::blockOperation) ||
        op == QLatin1StringView(AdminProtocol::unblockOperation)) {
        if (auto refusal = checkNames(request.arguments)) return *refusal;
    } else if (op == QLatin1StringView(AdminProtocol::subscribeOperation)) {
        if (count == 3 && request.arguments[2] != QLatin1StringView("insecure")) {
            return notInGrammar(QStringLiteral("subscribe: the third argument can only be \"insecure\""));
        }
        if (!isListName(request.arguments[0])) return invalid(QStringLiteral("not a list name"));
        if (!isSubscriptionUrl(request.arguments[1]))
            return invalid(QStringLiteral("not an http or https URL"));
    } else if (count == 1) {  // list-off, list-on, unsubscribe, update NAME
        if (!isListName(request.arguments[0])) return invalid(QStringLiteral("not a list name"));
    }
    return request;
}
