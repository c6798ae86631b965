// velmora-demo [PASTA]: makes the demo database files to try the tool on, in the folder given or
// else in the current folder, and says where. Files already there are left as they are.
#include "ArquivosDemo.h"
#include "Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

const char kUso[] =
    "Uso: velmora-demo [PASTA]\n"
    "Cria, para experimentar o Velmora, um banco de dados de empresa de demonstração\n"
    "(TAVRELO.FB) e quatro bancos de filial vazios (FILIAL00.FB a FILIAL03.FB) na\n"
    "PASTA indicada ou, sem ela, na pasta atual. Arquivos que já existem lá ficam\n"
    "como estão. Diz o caminho de cada arquivo criado.\n"
    "\n"
    "  -h, --help   mostra este texto\n";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication aplicacao(argc, argv);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUso, stdout);
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "velmora-demo: %s; veja velmora-demo --help\n",
                     argc > 2 ? "só uma pasta pode ser indicada" : "opção desconhecida");
        return 2;
    }
    const QString pasta = QFileInfo(argc == 2 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()).absoluteFilePath();
    try {
        const QStringList feitos = demo::CriaArquivosDemo(pasta);
        for (const QString& arquivo : feitos)
            std::printf("velmora-demo: criado %s\n", qUtf8Printable(QDir::toNativeSeparators(arquivo)));
        if (feitos.isEmpty())
            std::printf("velmora-demo: os arquivos de demonstração já estão em %s\n", qUtf8Printable(pasta));
    } catch (const std::exception& erro) {
        std::fprintf(stderr, "velmora-demo: %s\n", qUtf8Printable(MessageOf(erro)));
        return 1;
    }
    return 0;
}
