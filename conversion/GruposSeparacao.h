#pragma once
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class TStringList;

// The table groups an operator can tick, as a run receives them.
struct TGruposSeparacao {
    bool clientes = false;
    bool fornecedores = false;
    bool produtos = false;
    bool contasPagar = false;
    bool contasReceber = false;
    // What a run replaces in a branch is kept before it is touched unless the operator says otherwise;
    // after a successful run the newest copiasGuardadas copies of each branch stay.
    bool semCopia = false;
    int copiasGuardadas = 3;
};

struct TTabelaFilial;  // TabelasFilial.h
class TGauge;
class TIBDatabase;
class TIBTransaction;
class TLabel;

// What a group's copier works with for one branch: the run's source, the branch's connection and its
// transaction, the progress pair, and the branch code ("00").
struct TCopiaGrupo {
    TIBDatabase& origem;
    TIBDatabase& destino;
    TIBTransaction& transacao;
    TGauge& Barra;
    TLabel& lblInfo;
    const QString& filial;
};

// One table group: the one place that says what it is. The window's check boxes, velmora-cli's
// options, the option list of a run, the driver's copy order, the preview, the verification, the run
// report and the benchmark all read it from kGrupoFiliais and kGrupos; a new group is one more row.
struct TGrupoSeparacao {
    QString chave;                    // key in the option list and in the run report: "CLIENTES"
    QString rotulo;                   // text of its check box: "Clientes"
    QString marca;                    // object name of its check box: "chkClientes"
    QString opcao;                    // velmora-cli's option: "--clientes"
    bool TGruposSeparacao::*marcado;  // where a run receives its tick (none for the branches table)
    void (*copia)(const TCopiaGrupo&);                     // the driver's copy of the group for one branch
    // What a branch receives from the group, table by table in the order the copier writes them
    // (TabelasFilial.h): the preview counts it, the verification rebuilds the branch's rows from it.
    std::vector<TTabelaFilial> (*selecoes)(const QString& vFilial);
};

namespace grupos {
// The copiers and selections of each group (GruposSeparacao.cpp).
void CopiaFiliais(const TCopiaGrupo&);
void CopiaClientes(const TCopiaGrupo&);
void CopiaFornecedores(const TCopiaGrupo&);
void CopiaProdutos(const TCopiaGrupo&);
void CopiaContasPagar(const TCopiaGrupo&);
void CopiaContasReceber(const TCopiaGrupo&);
std::vector<TTabelaFilial> SelecoesFiliais(const QString& vFilial);
std::vector<TTabelaFilial> SelecoesClientes(const QString& vFilial);
std::vector<TTabelaFilial> SelecoesFornecedores(const QString& vFilial);
std::vector<TTabelaFilial> SelecoesProdutos(const QString& vFilial);
std::vector<TTabelaFilial> SelecoesContasPagar(const QString& vFilial);
std::vector<TTabelaFilial> SelecoesContasReceber(const QString& vFilial);
} // namespace grupos

// The branches table: copied on every run, before the groups; no tick, no option.
inline const TGrupoSeparacao kGrupoFiliais = {QStringLiteral("FILIAIS"), QStringLiteral("Filiais"), QString(), QString(), nullptr,
                                              grupos::CopiaFiliais, grupos::SelecoesFiliais};

// The groups in the order the window lists them, the option list holds them and the driver copies them.
inline const std::array<TGrupoSeparacao, 5> kGrupos = {{
    {QStringLiteral("CLIENTES"), QStringLiteral("Clientes"), QStringLiteral("chkClientes"), QStringLiteral("--clientes"),
     &TGruposSeparacao::clientes, grupos::CopiaClientes,
     grupos::SelecoesClientes},
    {QStringLiteral("FORNECEDORES"), QStringLiteral("Fornecedores"), QStringLiteral("chkFornecedores"), QStringLiteral("--fornecedores"),
     &TGruposSeparacao::fornecedores, grupos::CopiaFornecedores, grupos::SelecoesFornecedores},
    {QStringLiteral("PRODUTOS"), QStringLiteral("Produtos"), QStringLiteral("chkProdutos"), QStringLiteral("--produtos"),
     &TGruposSeparacao::produtos,
     grupos::CopiaProdutos, grupos::SelecoesProdutos},
    {QStringLiteral("CONTASPAGAR"), QStringLiteral("Contas a Pagar"), QStringLiteral("chkContasPagar"), QStringLiteral("--contas-pagar"),
     &TGruposSeparacao::contasPagar, grupos::CopiaContasPagar, grupos::SelecoesContasPagar},
    {QStringLiteral("CONTASRECEBER"), QStringLiteral("Contas a Receber"), QStringLiteral("chkContasReceber"),
     QStringLiteral("--contas-receber"), &TGruposSeparacao::contasReceber, grupos::CopiaContasReceber,
     grupos::SelecoesContasReceber},
}};

// Positions in kGrupos, for code that needs one group by name.
enum class TGrupo { Clientes, Fornecedores, Produtos, ContasPagar, ContasReceber };
inline const TGrupoSeparacao& Grupo(TGrupo grupo)
{
    return kGrupos[static_cast<size_t>(grupo)];
}

// True when the option list ticks the group (its key holds "S"), or the group has no tick (the
// branches table, copied on every run).
bool Marcado(const TStringList& MParams, const TGrupoSeparacao& grupo);

// The groups a run with MParams copies, in the driver's order: the branches table, then the ticked
// groups in kGrupos' order.
std::vector<const TGrupoSeparacao*> GruposACopiar(const TStringList& MParams);

// The branch tables a group writes, in the order it writes them.
QStringList TabelasDoGrupo(const TGrupoSeparacao& grupo);
// The group that writes a branch table (kGrupoFiliais for FILIAIS), or nullptr.
const TGrupoSeparacao* GrupoDaTabela(const QString& tabela);
