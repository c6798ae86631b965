#include "IBDatabase.h"

#include "Charset.h"
#include "FbApi.h"
#include "CountAhead.h"
#include "MessageValues.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

namespace {

QString ParamValue(const QStringList& params, const QString& key)
{
    for (const QString& line : params) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

// The "connect_timeout=N" line's seconds, or the default wait.
int ConnectTimeoutOf(const QStringList& params)
{
    const int seconds = ParamValue(params, QStringLiteral("connect_timeout")).toInt();
    return seconds > 0 ? seconds : kConnectTimeoutSeconds;
}

// Whether the attachment goes through a server: the remote client names its own layer among the
// implementations an attachment reports (count, then pairs of implementation and class).
bool ThroughServer(Firebird::IAttachment* attachment, fb::Status& st)
{
    const unsigned char items[] = {isc_info_implementation, isc_info_end};
    unsigned char answer[64] = {};
    attachment->getInfo(&st, sizeof(items), items, sizeof(answer), answer);
    if (answer[0] != isc_info_implementation)
        return false;
    const unsigned len = answer[1] | (answer[2] << 8);
    if (len < 1 || 3 + len > sizeof(answer))
        return false;
    const unsigned pairs = answer[3];
    for (unsigned i = 0; i < pairs && 5 + 2 * i < 3 + len; ++i)
        if (answer[5 + 2 * i] == isc_info_db_class_rem_int)
            return true;
    return false;
}

fb::Owned<Firebird::IXpbBuilder> BuildDpb(fb::Status& st, const QStringList& params, unsigned dialect)
{
    fb::Owned<Firebird::IXpbBuilder> dpb(fb::Util()->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0));
    const QByteArray user = ParamValue(params, QStringLiteral("user_name")).toUtf8();
    const QByteArray password = ParamValue(params, QStringLiteral("password")).toUtf8();
    const QByteArray lcCtype = ParamValue(params, QStringLiteral("lc_ctype")).toUtf8();
    const QByteArray processName = ParamValue(params, QStringLiteral("process_name")).toUtf8();
    if (!user.isEmpty())
        dpb->insertString(&st, isc_dpb_user_name, user.constData());
    if (!password.isEmpty())
        dpb->insertString(&st, isc_dpb_password, password.constData());
    if (!lcCtype.isEmpty())
        dpb->insertString(&st, isc_dpb_lc_ctype, lcCtype.constData());
    // What the server shows of this attachment in MON$ATTACHMENTS.MON$REMOTE_PROCESS.
    if (!processName.isEmpty())
        dpb->insertString(&st, isc_dpb_process_name, processName.constData());
    dpb->insertInt(&st, isc_dpb_sql_dialect, static_cast<int>(dialect));
    // Asked of the client library through the connection's own configuration; a file opened in this
    // process ignores it, and a server that cannot compress leaves the connection as it is.
    if (ParamValue(params, QStringLiteral("wire_compression")).compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        dpb->insertString(&st, isc_dpb_config, "WireCompression=true");
    dpb->insertInt(&st, isc_dpb_connect_timeout, ConnectTimeoutOf(params));
    if (const int paginas = ParamValue(params, QStringLiteral("num_buffers")).toInt(); paginas > 0)
        dpb->insertInt(&st, isc_dpb_num_buffers, paginas);
    // Kept in the database's header: "0" lets the engine leave its writes to the system's cache.
    if (const QString forcadas = ParamValue(params, QStringLiteral("force_write")); !forcadas.isEmpty())
        dpb->insertInt(&st, isc_dpb_force_write, forcadas == u"0" ? 0 : 1);
    if (ParamValue(params, QStringLiteral("shutdown")).compare(QStringLiteral("single"), Qt::CaseInsensitive) == 0) {
        // Wait for the others to leave, never force them out.
        dpb->insertInt(&st, isc_dpb_shutdown, isc_dpb_shut_single | isc_dpb_shut_attachment);
        dpb->insertInt(&st, isc_dpb_shutdown_delay, std::max(0, ParamValue(params, QStringLiteral("shutdown_wait")).toInt()));
    }
    if (ParamValue(params, QStringLiteral("online")).compare(QStringLiteral("normal"), Qt::CaseInsensitive) == 0)
        dpb->insertInt(&st, isc_dpb_online, isc_dpb_shut_normal);
    return dpb;
}

// The client library puts the operating system's user name in every connection it opens to a
// server, read with getpwuid(), whose answer lives in one buffer of the C library shared by all
// threads: when several threads attach at once (the branches of a run side by side), one thread may
// copy the name while another's call is rewriting that buffer, and send it with a NUL inside. The
// server then refuses the connection, before any attachment exists, with this text. Nothing was
// changed anywhere and the next call reads the name whole: such an attach is made once more, a
// moment later; a second refusal is reported as it is.
bool TornClientUserName(const EDatabaseError& e)
{
    return e.HasCode(isc_random) && e.EngineText().contains(QLatin1String("string length doesn't match with clumplet"));
}

template <class Attach>
Firebird::IAttachment* AttachAgainIfTorn(Attach attach)
{
    try {
        return attach();
    } catch (const EDatabaseError& e) {
        if (!TornClientUserName(e))
            throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return attach();
}

// Databases whose server did not answer within the attach's time-out, a short while ago: asked
// again at once (the check that no database has two roles, then the run itself), such a server
// would make the operator wait twice as long as the time-out says. Their error is given again.
class TSemResposta {
public:
    std::optional<EDatabaseError> Recente(const QString& nome)
    {
        const std::lock_guard lock(guarda_);
        const auto it = erros_.find(nome);
        if (it == erros_.end())
            return std::nullopt;
        if (it->second.quando.elapsed() > it->second.lembraMs) {
            erros_.erase(it);
            return std::nullopt;
        }
        return it->second.erro;
    }
    // Remembered for twice the time-out the attach waited (connectTimeout, seconds).
    void Anota(const QString& nome, const EDatabaseError& erro, int connectTimeout)
    {
        const std::lock_guard lock(guarda_);
        QElapsedTimer quando;
        quando.start();
        erros_.insert_or_assign(nome, TErro{erro, quando, 2 * qint64(connectTimeout) * 1000});
    }

private:
    struct TErro {
        EDatabaseError erro;
        QElapsedTimer quando;
        qint64 lembraMs;
    };
    std::mutex guarda_;
    std::map<QString, TErro> erros_;
};

TSemResposta& SemResposta()
{
    static TSemResposta semResposta;
    return semResposta;
}

} // namespace

TIBDatabase::TIBDatabase() : countsWaiting_(std::make_unique<TCountsWaiting>()) {}

TIBDatabase::~TIBDatabase()
{
    Close();
    // Each of them unregisters itself on the way: walk a copy.
    std::vector<TIBTransaction*> transactions;
    std::vector<TConnectionUser*> users;
    {
        const std::lock_guard lock(registros_);
        transactions = transactions_;
        users = users_;
    }
    for (TIBTransaction* t : transactions)
        if (t->DefaultDatabase() == this)
            t->SetDefaultDatabase(nullptr);
    for (TConnectionUser* u : users)
        u->ConnectionGone();
}

void TIBDatabase::SetDatabaseName(const QString& name)
{
    if (name == databaseName_)
        return;
    Close();
    databaseName_ = name;
}

int TIBDatabase::ConnectTimeout() const
{
    return ConnectTimeoutOf(params_);
}

void TIBDatabase::SetConnectTimeout(int seconds)
{
    params_ = WithConnectTimeout(params_, seconds);
}

QStringList TIBDatabase::WithConnectTimeout(const QStringList& params, int seconds)
{
    QStringList lines;
    for (const QString& line : params)
        if (line.section(u'=', 0, 0).trimmed().compare(QStringLiteral("connect_timeout"), Qt::CaseInsensitive) != 0)
            lines << line;
    // The client library takes whole seconds; 0 would mean its own default wait.
    lines << QStringLiteral("connect_timeout=%1").arg(std::max(1, seconds));
    return lines;
}

void TIBDatabase::SetParams(const QStringList& params)
{
    Close();
    params_ = params;
}

QString TIBDatabase::CharacterSet() const
{
    const QString cs = ParamValue(params_, QStringLiteral("lc_ctype"));
    return cs.isEmpty() ? QStringLiteral("NONE") : cs.toUpper();
}

void TIBDatabase::SetDefaultTransaction(TIBTransaction* transaction)
{
    defaultTransaction_ = transaction;
    if (transaction && transaction->DefaultDatabase() != this)
        transaction->SetDefaultDatabase(this);
}

void TIBDatabase::Open()
{
    Open({});
}

void TIBDatabase::Open(const QStringList& attachOptions)
{
    if (attachment_)
        return;
    if (databaseName_.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Database name is missing"));
    if (auto recente = SemResposta().Recente(databaseName_))
        throw *recente;
    fb::Status st;
    const QStringList params = params_ + attachOptions;
    const int connectTimeout = ConnectTimeoutOf(params);
    auto dpb = BuildDpb(st, params, 3);
    const QByteArray path = QFile::encodeName(databaseName_);
    fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
    fb::Ref<Firebird::IAttachment> attachment;
    QElapsedTimer espera;
    espera.start();
    try {
        attachment.reset(AttachAgainIfTorn(
            [&] { return provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)); }));
    } catch (const EDatabaseError& e) {
        // Here the file or server is known: the advice can name it.
        EDatabaseError erro(OperatorMessage(e.Codes(), e.EngineText(), e.OsError(), databaseName_, connectTimeout), e.Codes(),
                            e.EngineText(), e.OsError());
        // A refusal comes at once and costs nothing to ask again; a server that kept silent does (it
        // took about the whole time-out: a second less, or half of a time-out of a second).
        const qint64 esperaMs = qint64(connectTimeout) * 1000;
        if ((e.HasCode(isc_network_error) || e.HasCode(isc_net_connect_err) || e.HasCode(isc_connect_reject)) &&
            espera.elapsed() >= esperaMs - std::min<qint64>(1000, esperaMs / 2))
            SemResposta().Anota(databaseName_, erro, connectTimeout);
        throw erro;
    }

    const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
    unsigned char answer[32] = {};
    QElapsedTimer relogio;
    relogio.start();
    attachment->getInfo(&st, sizeof(items), items, sizeof(answer), answer);
    const qint64 primeira = relogio.nsecsElapsed();
    unsigned fileDialect = 3;
    if (answer[0] == isc_info_db_sql_dialect) {
        // item, 2-byte little-endian length, little-endian value
        const unsigned len = answer[1] | (answer[2] << 8);
        unsigned value = 0;
        for (unsigned i = 0; i < len && i < 4; ++i)
            value |= static_cast<unsigned>(answer[3 + i]) << (8 * i);
        if (value >= 1 && value <= 3)
            fileDialect = value;
    }
    databaseDialect_ = fileDialect;
    dialect_ = std::min(3u, fileDialect);
    connectionCharset_ = charset::IdOf(CharacterSet());
    // The link's round trip, the quicker of the two information requests (the first may carry the
    // attachment's own set-up): what sizes the blocks of rows sent through a server.
    relogio.restart();
    remote_ = ThroughServer(attachment.get(), st);
    roundTripMs_ = std::min(primeira, relogio.nsecsElapsed()) / 1e6;
    attachment_ = std::move(attachment);
    ++generation_;
}

void TIBDatabase::AttachAndDetach(const QString& name, const QStringList& params, const QStringList& attachOptions)
{
    fb::Status st;
    auto dpb = BuildDpb(st, params + attachOptions, 3);
    const QByteArray path = QFile::encodeName(name);
    fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
    fb::Ref<Firebird::IAttachment> attachment(AttachAgainIfTorn(
        [&] { return provider->attachDatabase(&st, path.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)); }));
    attachment->detach(&st);
    attachment.Abandon();
}

int TIBDatabase::RowsPerCall() const
{
    if (rowsPerCall_ > 0)
        return rowsPerCall_;
    return perfil_.linhasPorEnvio > 0 ? perfil_.linhasPorEnvio : RowsPerCallFor(remote_);
}

bool TIBDatabase::RowsPerCallChosen() const
{
    return rowsPerCall_ > 0 || perfil_.linhasPorEnvio > 0;
}

int TIBDatabase::RowsPerCallFor(bool remote)
{
    // Through a server every round trip is a wait on the link: a block carries up to a thousand rows
    // (each row one call of a routine of the block's own, so that the rows do not count against the
    // 255 contexts a statement may have), and fewer when its message or text budget is full. The
    // embedded engine, in this process, gained at most some 5 to 10 % from blocks and lost with 50
    // rows and more: it keeps one execution per row, so that a failing row stops the copy right there.
    return remote ? kMaxRowsPerCall : 1;
}

void TIBDatabase::Close()
{
    if (!attachment_)
        return;
    {
        const std::lock_guard lock(registros_);
        for (TConnectionUser* u : users_)
            u->ConnectionClosing();
        for (TIBTransaction* t : transactions_)
            t->ConnectionClosing();
    }
    fb::CloseQuietly(attachment_, [](Firebird::IAttachment* a, fb::Status* st) { a->detach(st); });
}

bool TIBDatabase::TestConnected()
{
    if (!attachment_)
        return false;
    const unsigned char items[] = {isc_info_ods_version, isc_info_end};
    unsigned char answer[32] = {};
    try {
        fb::Status st;
        attachment_->getInfo(&st, sizeof(items), items, sizeof(answer), answer);
    } catch (const EDatabaseError&) {
        Close();
        return false;
    }
    return true;
}

TIBTransaction& TIBDatabase::RunningDefaultTransaction()
{
    // Uncontended but for a connection that several threads read at once (where it costs a little
    // per statement, not per row of a selection).
    const std::lock_guard lock(guarda_);
    if (!Connected())
        Open();
    TIBTransaction* t = DefaultTransaction();
    if (!t)
        throw EDatabaseError(QStringLiteral("Transaction not assigned"));
    if (!t->InTransaction()) {
        if (!t->AutoStart())
            throw EDatabaseError(QStringLiteral("Transaction is not active"));
        t->StartTransaction();
    }
    return *t;
}

QHash<unsigned, TIBDatabase::TCharacterSet> TIBDatabase::CharacterSets()
{
    const std::lock_guard lock(characterSetsGuard_);
    if (characterSetsGeneration_ != 0 && characterSetsGeneration_ == generation_ && attachment_)
        return characterSets_;
    // Read as a statement of the connection is, in its default transaction: prepared, then its rows.
    Firebird::ITransaction* transaction = RunningDefaultTransaction().Handle();
    const QByteArray text = QByteArrayLiteral("SELECT RDB$CHARACTER_SET_ID, TRIM(RDB$CHARACTER_SET_NAME), RDB$BYTES_PER_CHARACTER "
                                              "FROM RDB$CHARACTER_SETS");
    fb::Status st;
    fb::Ref<Firebird::IStatement> statement(RequireHandle()->prepare(&st, transaction, static_cast<unsigned>(text.size()), text.constData(),
                                                                     SQLDialect(), Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    const fb::Ref<Firebird::IMessageMetadata> out(statement->getOutputMetadata(&st));
    std::vector<TSqlType> types;
    std::vector<unsigned> offsets, nullOffsets;
    for (unsigned i = 0; i < 3; ++i) {
        types.push_back({out->getType(&st, i) & ~1u, out->getSubType(&st, i), out->getLength(&st, i), out->getScale(&st, i),
                         out->getCharSet(&st, i)});
        offsets.push_back(out->getOffset(&st, i));
        nullOffsets.push_back(out->getNullOffset(&st, i));
    }
    std::vector<unsigned char> row(out->getMessageLength(&st));
    const auto value = [&](unsigned i) {
        return message::Read<qint16>(row.data() + nullOffsets[i]) ? QVariant() : message::DecodeValue(types[i], row.data() + offsets[i]);
    };
    QHash<unsigned, TCharacterSet> sets;
    {
        fb::Ref<Firebird::IResultSet> cursor(statement->openCursor(&st, transaction, nullptr, nullptr, out.get(), 0));
        while (cursor->fetchNext(&st, row.data()) == Firebird::IStatus::RESULT_OK)
            sets.insert(static_cast<unsigned>(value(0).toLongLong()),
                        {value(1).toString(), static_cast<unsigned>(std::max<qint64>(1, value(2).toLongLong()))});
        cursor->close(&st);
        cursor.Abandon();  // close() released it
    }
    fb::CloseQuietly(statement, [](Firebird::IStatement* s, fb::Status* status) { s->free(status); });
    characterSets_ = sets;
    characterSetsGeneration_ = generation_;
    return sets;
}

Firebird::IAttachment* TIBDatabase::RequireHandle() const
{
    if (!attachment_)
        throw EDatabaseError(QStringLiteral("Database not connected"));
    return attachment_.get();
}

void TIBDatabase::CreateDatabase(const QString& path, unsigned dialect, const QString& defaultCharset,
                                 const QStringList& params, unsigned pageSize)
{
    fb::Status st;
    auto dpb = BuildDpb(st, params, dialect);
    dpb->insertInt(&st, isc_dpb_page_size, static_cast<int>(pageSize));
    if (!defaultCharset.isEmpty())
        dpb->insertString(&st, isc_dpb_set_db_charset, defaultCharset.toUtf8().constData());
    const QByteArray file = QFile::encodeName(path);
    fb::Ref<Firebird::IProvider> provider(fb::Master()->getDispatcher());
    fb::Ref<Firebird::IAttachment> attachment(AttachAgainIfTorn(
        [&] { return provider->createDatabase(&st, file.constData(), dpb->getBufferLength(&st), dpb->getBuffer(&st)); }));
    attachment->detach(&st);
    attachment.Abandon();  // detach() released it
}

void TIBDatabase::Register(TIBTransaction* transaction)
{
    const std::lock_guard lock(registros_);
    if (std::find(transactions_.begin(), transactions_.end(), transaction) == transactions_.end())
        transactions_.push_back(transaction);
}

void TIBDatabase::Unregister(TIBTransaction* transaction)
{
    const std::lock_guard lock(registros_);
    std::erase(transactions_, transaction);
    if (defaultTransaction_ == transaction)
        defaultTransaction_ = nullptr;
}

void TIBDatabase::Register(TConnectionUser* user)
{
    const std::lock_guard lock(registros_);
    users_.push_back(user);
}

void TIBDatabase::Unregister(TConnectionUser* user)
{
    const std::lock_guard lock(registros_);
    std::erase(users_, user);
}
