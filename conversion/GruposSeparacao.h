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

// One table group: the one place that says what it is. The window's check boxes, velmora-cli's
// options, the option list of a run, the driver's copy order, the preview, the verification, the run
// report and the benchmark all read it from kGrupoFiliais and kGrupos; a new group is one more row.
struct TGrupoSeparacao {
    QString chave;                    // key in the option list and in the run report: "CLIENTES"
    QString rotulo;                   // text of its check box: "Clientes"
    QString marca;                    // object name of its check box: "chkClientes"
    QString opcao;                    // velmora-cli's option: "--clientes"
    bool TGruposSeparacao::*marcado;  // where a run receives its tick (none for the branches table)
    // The group is the branch tables it writes, each one described once (TabelasDosGrupos.cpp), in
    // the order it writes them: the copy runs these (CopiaTabelas), the preview counts them and the
    // verification rebuilds the branch's rows from them.
    std::vector<TTabelaFilial> (*tabelas)(const QString& vFilial);
};

namespace grupos {
// The tables of each group (TabelasDosGrupos.cpp).
std::vector<TTabelaFilial> TabelasFiliais(const QString& vFilial);
std::vector<TTabelaFilial> TabelasClientes(const QString& vFilial);
std::vector<TTabelaFilial> TabelasFornecedores(const QString& vFilial);
std::vector<TTabelaFilial> TabelasProdutos(const QString& vFilial);
std::vector<TTabelaFilial> TabelasContasPagar(const QString& vFilial);
std::vector<TTabelaFilial> TabelasContasReceber(const QString& vFilial);
} // namespace grupos

// The branches table: copied on every run, before the groups; no tick, no option.
inline const TGrupoSeparacao kGrupoFiliais = {QStringLiteral("FILIAIS"), QStringLiteral("Filiais"), QString(), QString(), nullptr,
                                              grupos::TabelasFiliais};

// The groups in the order the window lists them, the option list holds them and the driver copies them.
inline const std::array<TGrupoSeparacao, 5> kGrupos = {{
    {QStringLiteral("CLIENTES"), QStringLiteral("Clientes"), QStringLiteral("chkClientes"), QStringLiteral("--clientes"),
     &TGruposSeparacao::clientes, grupos::TabelasClientes},
    {QStringLiteral("FORNECEDORES"), QStringLiteral("Fornecedores"), QStringLiteral("chkFornecedores"), QStringLiteral("--fornecedores"),
     &TGruposSeparacao::fornecedores, grupos::TabelasFornecedores},
    {QStringLiteral("PRODUTOS"), QStringLiteral("Produtos"), QStringLiteral("chkProdutos"), QStringLiteral("--produtos"),
     &TGruposSeparacao::produtos,
     grupos::TabelasProdutos},
    {QStringLiteral("CONTASPAGAR"), QStringLiteral("Contas a Pagar"), QStringLiteral("chkContasPagar"), QStringLiteral("--contas-pagar"),
     &TGruposSeparacao::contasPagar, grupos::TabelasContasPagar},
    {QStringLiteral("CONTASRECEBER"), QStringLiteral("Contas a Receber"), QStringLiteral("chkContasReceber"),
     QStringLiteral("--contas-receber"), &TGruposSeparacao::contasReceber, grupos::TabelasContasReceber},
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
