#pragma once
#include <QString>

#include <array>

class TStringList;

// The table groups an operator can tick, as a run receives them.
struct TGruposSeparacao {
    bool clientes = false;
    bool fornecedores = false;
    bool produtos = false;
    bool contasPagar = false;
    bool contasReceber = false;
};

// One table group as every part of the system names it. The window's check boxes, velmora-cli's
// options, the option list of a run, the driver and the run report all read them from kGrupos; a new
// group is one more row here (and its copier in the driver).
struct TGrupoSeparacao {
    QString chave;                    // key in the option list and in the run report: "CLIENTES"
    QString rotulo;                   // text of its check box: "Clientes"
    QString marca;                    // object name of its check box: "chkClientes"
    QString opcao;                    // velmora-cli's option: "--clientes"
    bool TGruposSeparacao::*marcado;  // where a run receives its tick
};

// The groups in the order the window lists them, the option list holds them and the driver copies them.
inline const std::array<TGrupoSeparacao, 5> kGrupos = {{
    {QStringLiteral("CLIENTES"), QStringLiteral("Clientes"), QStringLiteral("chkClientes"), QStringLiteral("--clientes"),
     &TGruposSeparacao::clientes},
    {QStringLiteral("FORNECEDORES"), QStringLiteral("Fornecedores"), QStringLiteral("chkFornecedores"), QStringLiteral("--fornecedores"),
     &TGruposSeparacao::fornecedores},
    {QStringLiteral("PRODUTOS"), QStringLiteral("Produtos"), QStringLiteral("chkProdutos"), QStringLiteral("--produtos"),
     &TGruposSeparacao::produtos},
    {QStringLiteral("CONTASPAGAR"), QStringLiteral("Contas a Pagar"), QStringLiteral("chkContasPagar"), QStringLiteral("--contas-pagar"),
     &TGruposSeparacao::contasPagar},
    {QStringLiteral("CONTASRECEBER"), QStringLiteral("Contas a Receber"), QStringLiteral("chkContasReceber"),
     QStringLiteral("--contas-receber"), &TGruposSeparacao::contasReceber},
}};

// Positions in kGrupos, for code that needs one group by name.
enum class TGrupo { Clientes, Fornecedores, Produtos, ContasPagar, ContasReceber };
inline const TGrupoSeparacao& Grupo(TGrupo grupo)
{
    return kGrupos[static_cast<size_t>(grupo)];
}

// True when the option list ticks the group: its key holds "S".
bool Marcado(const TStringList& MParams, const TGrupoSeparacao& grupo);
