#pragma once
// The shared driver of the main window's tests: the table of the form's controls that the layout is
// checked against, the process prepared as the window expects it (its log, font, translations and
// style), a window made afresh with its dialogs recorded, its controls found by name, the pickers
// answered, "Separar" pressed and waited for, and what every run must leave behind. A test class
// derives from TesteJanela (or TesteJanelaComArquivos, which adds a source and four branch files
// made once per program) and calls these from its own slots.
#include "ApoioJanela.h"
#include "ServidorMudo.h"
#include "TelaPrincipal.h"
#include "TestSupport.h"

#include <QObject>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QApplication;

namespace janelateste {

// One control of the form: its parent ("FPrincipal", "pnlCabecalho" or "gbxTabelasConverter"), its
// text, its place and size in the parent, its font's pixel size and weight, its place in the parent's
// tab order (-1: none checked), and whether it is enabled when the window opens.
struct TControleDoForm {
    QString nome;
    QString pai;
    QString texto;
    QRect area;
    int pixels;
    bool negrito;
    int tab;
    bool habilitado;
};
// Every control the form has, in the form's order.
const std::vector<TControleDoForm>& ControlesDoForm();
// The row of one control (the test fails on an unknown name).
const TControleDoForm& ControleDoForm(const QString& nome);
// The names of the controls whose parent is the window itself, in the form's order.
QStringList ControlesDaJanela();
// The controls of a parent that take a place in its tab order, by that place.
QStringList OrdemTab(const QString& pai);
// The window's client area.
inline constexpr QSize kAreaDaJanela{636, 483};

// The five pickers, source first.
inline const QStringList kSeletores{QStringLiteral("btnAbrirOrigem"), QStringLiteral("btnAbrirFilial00"), QStringLiteral("btnAbrirFilial01"),
                                    QStringLiteral("btnAbrirFilial02"), QStringLiteral("btnAbrirFilial03")};
inline const QStringList kFiliais{QStringLiteral("00"), QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03")};
inline const QString kSucesso = QStringLiteral("Conversão concluída com sucesso!");

// Where the window tests leave their screenshots.
QString PastaCapturas();

// The window as the program runs it, in a process of its own (a test's child): the signal handlers,
// real message boxes (offscreen) whose texts also go to standard output, the pickers answered from
// respostas, the source and the four branches picked and the suppliers ticked; comeca is called once
// the window's loop runs. Returns the program's exit status.
int ExecutaJanelaFilha(QApplication& aplicacao, const QStringList& respostas, const std::function<void(TFPrincipal&)>& prepara,
                       const std::function<void(TFPrincipal&)>& comeca);

} // namespace janelateste

// The base of a window test's class: the window and its recorded dialogs, made afresh by RecriaJanela.
class TesteJanela : public QObject {
public:
    using QObject::QObject;

protected:
    // For initTestCase: the run log in pastaDados (the window appends each run's report to the user's
    // data folder), Tahoma, Qt's translations, the window's style and the screenshots' folder.
    void PreparaProcesso(const QString& pastaDados);
    // For init: fresh dialogs and a new window (which reads the login afresh), shown and exposed.
    void AbreJanela();
    void RecriaJanela();
    // The window made active, for the keyboard.
    void AtivaJanela();
    QWidget* Controle(const QString& nome) const;
    template <typename T>
    T* Controle(const QString& nome) const { return dynamic_cast<T*>(Controle(nome)); }
    // The five pickers clicked with these answers (source, then branches 00 to 03; an empty one is a
    // cancel), then the window's loop until the picks' checks, on threads of their own, are done.
    void Escolhe(const QStringList& respostas);
    // The same, where every pick is taken and none has anything to say.
    void EscolheSemAvisos(const QStringList& respostas);
    void Marca(const QStringList& marcas);
    // "Separar", then the window's loop until the run (on its own thread) has ended.
    void Separa();
    // What every run leaves behind, however it ended.
    void VerificaRestaurada();
    // The triggers' journal with a branch behind porta (a server that never answers) still pending
    // from an earlier run, and the start's recovery of it given up after 1.5 s; EsqueceDiario undoes
    // both.
    void EscreveDiarioPendente(quint16 porta);
    void EsqueceDiario();
    // The journal's entries made by this process turned into those of a run that died (pid 0).
    void MorreODonoDoDiario(const QString& arquivo);

    bool tahoma_ = false;
    bool traducoes_ = false;
    DialogosGravados dialogos_;
    std::unique_ptr<TFPrincipal> janela_;
};

// A window test that separates: a source with a row of the branches table and a payable for every
// branch and 40 suppliers, and four empty branch files, made once per program and copied for each
// test (creating a database file is the slow part).
class TesteJanelaComArquivos : public TesteJanela {
public:
    using TesteJanela::TesteJanela;

protected:
    // For initTestCase, after PreparaProcesso.
    void PreparaModelos();
    // A fresh copy of the source and of the four branch files.
    void PreparaArquivos();
    // Picks the source and the four branch files through the window's pickers.
    void EscolheTudo();
    // The same, with the suppliers ticked.
    void EscolheTudoComFornecedores();
    // The run's worker held at a row or step ("5", "copia") of a branch until the returned marker,
    // which it makes when it gets there, is removed.
    QString Pausa(const QString& onde, const QString& filial = QStringLiteral("00"));
    // The window's loop until the worker is at its pause (the test fails when the run or the reading
    // ended first).
    void EsperaMarca(const QString& marca);
    // The window in a process of its own (the test program itself, whose main hands the environment
    // VELMORA_TESTE_JANELA to janelateste::JanelaFilhaDaSeparacao), started on the prepared files.
    void IniciaJanelaFilha(QProcess& filha, const QStringList& ambiente);
    // What the four branch files hold (BranchDump), 00 to 03.
    std::array<QStringList, 4> Dumps() const;
    // After a run stopped while one branch was written (the branches beside it done): that branch
    // holds what it held before (antes, from Dumps), the others the 40 suppliers, every trigger is on
    // and the journal names none of them.
    void VerificaSoUmaDesfeita(int desfeita, const std::array<QStringList, 4>& antes);
    // For cleanup.
    void Fecha();
    // For cleanup where a test may have left the worker held: the pause let go, and the run or the
    // reading ended, before the window and the files go.
    void FechaDepoisDaPausa();

    std::unique_ptr<TestDir> dir_;
    QString origem_;
    QStringList filiais_;
    TestDir modelos_;

private:
    QString modeloOrigem_, modeloFilial_;
};

namespace janelateste {

// The window of IniciaJanelaFilha: the pickers answered from VELMORA_TESTE_JANELA (source and
// branches joined by '|'), the suppliers ticked and "Separar" pressed. VELMORA_TESTE_FECHAR asks to
// close the window once branch 00 is on screen; VELMORA_TESTE_CADA_LINHA shows every row's picture
// (a reader then finds the row paused at). Each box's text also goes to standard output.
int JanelaFilhaDaSeparacao(int argc, char** argv);

} // namespace janelateste
