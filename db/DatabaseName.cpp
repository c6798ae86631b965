#include "DatabaseName.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

namespace {

// "host" or "host/port" as the client splits the part before the colon. A host is a name or an
// IPv4 address (letters, digits, '.', '-', '_', not starting with '.' or '-') or an address in
// brackets; a port is a number or a service name.
bool SplitNode(const QString& node, TDatabaseName& nome)
{
    static const QRegularExpression forma(
        QStringLiteral(R"(^(?:\[([0-9A-Za-z:.%]+)\]|([A-Za-z0-9_][A-Za-z0-9_.\-]*))(?:/([A-Za-z0-9_\-]+))?$)"));
    const auto m = forma.match(node);
    if (!m.hasMatch())
        return false;
    nome.host = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    nome.port = m.captured(3);
    return true;
}

} // namespace

TDatabaseName ParseDatabaseName(const QString& name)
{
    TDatabaseName nome;
    nome.name = name;
    static const QRegularExpression url(QStringLiteral(R"(^inet[46]?://(\[[^\]]*\]|[^/:\[\]]*)(?::([A-Za-z0-9_\-]+))?/(.+)$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (name.isEmpty())
        return nome;
    if (const auto m = url.match(name); m.hasMatch()) {
        QString host = m.captured(1);
        if (host.startsWith(u'['))
            host = host.mid(1, host.size() - 2);
        nome.kind = TDatabaseName::Kind::Server;
        nome.host = host.isEmpty() ? QStringLiteral("localhost") : host;
        nome.port = m.captured(2);
        nome.path = m.captured(3);
        return nome;
    }
    // The colon that ends the node: for an address in brackets, the one after the closing bracket.
    qsizetype dois = name.indexOf(u':');
    if (name.startsWith(u'[')) {
        const qsizetype fecha = name.indexOf(u']');
        dois = fecha < 0 ? -1 : name.indexOf(u':', fecha);
    }
    if (dois <= 0) {
        nome.kind = TDatabaseName::Kind::LocalFile;
        nome.path = name;
        return nome;
    }
    nome.path = name.mid(dois + 1);
    if (nome.path.isEmpty() || !SplitNode(name.left(dois), nome)) {
        nome.path.clear();  // Invalid: neither a file nor a server
        return nome;
    }
    nome.kind = TDatabaseName::Kind::Server;
    return nome;
}

bool TDatabaseName::IsThisMachine() const
{
    if (kind != Kind::Server)
        return false;
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0 || host.startsWith(QStringLiteral("127.")) ||
           host == u"::1";
}

QString TDatabaseName::FileOnThisMachine() const
{
    if (kind == Kind::LocalFile)
        return path;
    // A relative path on a server is an alias or relative to the server's own folder: no file known here.
    if (IsThisMachine() && QFileInfo(path).isAbsolute())
        return path;
    return {};
}

QString TDatabaseName::ThroughLocalServer() const
{
    if (kind == Kind::LocalFile)
        return QStringLiteral("localhost:") + QFileInfo(path).absoluteFilePath();
    return name;
}
