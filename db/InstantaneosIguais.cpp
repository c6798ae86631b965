#include "InstantaneosIguais.h"

#include "FbApi.h"
#include "IBDatabase.h"
#include "IBTransaction.h"

#include <algorithm>
#include <optional>
#include <exception>
#include <set>
#include <thread>

namespace {


// The clusters of an information answer (item, 2-byte little-endian length, little-endian value) as
// numbers, in their order; nothing when it was truncated, carries an error or does not parse.
std::optional<std::vector<std::pair<unsigned char, quint64>>> Itens(const std::vector<unsigned char>& resposta)
{
    std::vector<std::pair<unsigned char, quint64>> itens;
    size_t p = 0;
    while (p < resposta.size()) {
        const unsigned char item = resposta[p];
        if (item == isc_info_end)
            return itens;
        if (item == isc_info_truncated || item == isc_info_error || p + 3 > resposta.size())
            return std::nullopt;
        const size_t tamanho = resposta[p + 1] | (resposta[p + 2] << 8);
        if (tamanho < 1 || tamanho > 8 || p + 3 + tamanho > resposta.size())
            return std::nullopt;
        quint64 valor = 0;
        for (size_t i = 0; i < tamanho; ++i)
            valor |= static_cast<quint64>(resposta[p + 3 + i]) << (8 * i);
        itens.emplace_back(item, valor);
        p += 3 + tamanho;
    }
    return std::nullopt;  // no end mark
}

std::optional<std::vector<std::pair<unsigned char, quint64>>> InfoBanco(Firebird::IAttachment* att, std::initializer_list<unsigned char> pedido)
{
    const std::vector<unsigned char> itens(pedido);
    // Room for some thousands of active transactions (more comes truncated and proves nothing); the
    // remote protocol carries an answer of at most 64 KB less one.
    std::vector<unsigned char> resposta(32000);
    fb::Status st;
    att->getInfo(&st, static_cast<unsigned>(itens.size()), itens.data(), static_cast<unsigned>(resposta.size()), resposta.data());
    return Itens(resposta);
}

std::optional<quint64> NumeroTransacao(Firebird::ITransaction* transacao)
{
    const unsigned char itens[] = {isc_info_tra_id, isc_info_end};
    std::vector<unsigned char> resposta(32);
    fb::Status st;
    transacao->getInfo(&st, sizeof itens, itens, static_cast<unsigned>(resposta.size()), resposta.data());
    const auto lidos = Itens(resposta);
    if (!lidos || lidos->size() != 1 || lidos->front().first != isc_info_tra_id)
        return std::nullopt;
    return lidos->front().second;
}

void DesfazTodas(const std::vector<TIBTransaction*>& transacoes) noexcept
{
    for (TIBTransaction* t : transacoes)
        if (t->InTransaction()) {
            try {
                t->Rollback();
            } catch (const std::exception&) {
                // Its handle is dropped either way; the error that brought us here is what counts.
            }
        }
}

// One attempt: every transaction started; the empty text when their snapshots are proven to see one
// state, else why not (they stay started: the caller rolls them back).
QString Tenta(const std::vector<TIBTransaction*>& transacoes, const std::function<void()>& gancho)
{
    Firebird::IAttachment* primeira = transacoes.front()->DefaultDatabase()->RequireHandle();
    // The limbo list last: the engine serves it from the listing's transaction (asked before the listing,
    // it would take that number itself and the listing none).
    const auto antes = InfoBanco(primeira, {isc_info_ods_version, isc_info_next_transaction, isc_info_active_transactions,
                                            isc_info_next_transaction, isc_info_limbo, isc_info_end});
    if (!antes)
        return QStringLiteral("resposta ilegível antes");
    std::optional<quint64> ods, n0, n1;
    std::set<quint64> ativasAntes;
    bool limbo = false;
    for (const auto& [item, valor] : *antes) {
        if (item == isc_info_limbo)
            limbo = true;
        else if (item == isc_info_ods_version)
            ods = valor;
        else if (item == isc_info_next_transaction)
            (n0 ? n1 : n0) = valor;
        else if (item == isc_info_active_transactions)
            ativasAntes.insert(valor);
    }
    if (ods != 12u)
        return QStringLiteral("estrutura em disco %1").arg(ods.value_or(0));
    // A transaction of a two-phase commit left in limbo is listed as no active one, and may be
    // committed at any moment.
    if (limbo)
        return QStringLiteral("transação em limbo");
    if (!n0 || !n1 || *n1 != *n0 + 1)
        return QStringLiteral("outra transação começou durante a lista");

    if (gancho)
        gancho();
    // All at once, each on its attachment: the time in which another transaction could start among
    // them or one could end is then about one round trip, not one per snapshot.
    std::vector<std::optional<quint64>> lidos(transacoes.size());
    std::vector<std::exception_ptr> erros(transacoes.size());
    {
        std::vector<std::jthread> inicios;
        inicios.reserve(transacoes.size());
        for (size_t i = 0; i < transacoes.size(); ++i)
            inicios.emplace_back([&, i] {
                try {
                    TIBTransaction& t = *transacoes[i];
                    t.SetIsolation(TIBTransaction::TIsolation::Snapshot);
                    t.SetReadOnly(true);
                    t.StartTransaction();
                    lidos[i] = NumeroTransacao(t.Handle());
                } catch (...) {
                    erros[i] = std::current_exception();
                }
            });
    }
    for (const std::exception_ptr& erro : erros)
        if (erro)
            std::rethrow_exception(erro);
    std::vector<quint64> numeros;
    for (const std::optional<quint64>& numero : lidos) {
        if (!numero)
            return QStringLiteral("número ilegível");
        numeros.push_back(*numero);
    }
    // Ours are exactly the numbers right after the listing's, in whatever order they were given.
    std::sort(numeros.begin(), numeros.end());
    for (size_t i = 0; i < numeros.size(); ++i)
        if (numeros[i] != *n1 + 1 + i)
            return QStringLiteral("outra transação começou entre a lista e as nossas (%1: %2 a %3)")
                .arg(*n1)
                .arg(numeros.front())
                .arg(numeros.back());

    const auto depois = InfoBanco(primeira, {isc_info_active_transactions, isc_info_end});
    if (!depois)
        return QStringLiteral("resposta ilegível depois");
    std::set<quint64> ativasDepois;
    for (const auto& [item, valor] : *depois)
        if (item == isc_info_active_transactions)
            ativasDepois.insert(valor);
    for (quint64 x : ativasAntes)
        if (x < numeros.front() && !ativasDepois.contains(x))
            return QStringLiteral("a transação %1 terminou entre as nossas").arg(x);
    return {};
}

} // namespace

bool IniciaInstantaneosIguais(const std::vector<TIBTransaction*>& transacoes, int tentativas, TResumoInstantaneos* resumo,
                              const std::function<void()>& gancho)
{
    TResumoInstantaneos proprio;
    TResumoInstantaneos& feito = resumo ? *resumo : proprio;
    feito = {};
    if (transacoes.empty())
        return false;
    // One attachment each: two snapshots of one attachment would be two numbers among ours anyway,
    // but the branches would take turns on it again.
    std::set<const void*> anexos;
    for (TIBTransaction* t : transacoes) {
        if (!t->DefaultDatabase() || t->InTransaction())
            throw EDatabaseError(QStringLiteral("Transaction is active"));
        anexos.insert(t->DefaultDatabase()->RequireHandle());
    }
    if (anexos.size() != transacoes.size()) {
        feito.motivos << QStringLiteral("conexões repetidas");
        return false;
    }
    try {
        for (int tentativa = 1; tentativa <= tentativas; ++tentativa) {
            feito.tentativas = tentativa;
            const QString motivo = Tenta(transacoes, gancho);
            if (motivo.isEmpty()) {
                feito.iguais = true;
                return true;
            }
            feito.motivos << motivo;
            DesfazTodas(transacoes);
        }
    } catch (...) {
        DesfazTodas(transacoes);
        throw;
    }
    return false;
}
