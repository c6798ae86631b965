#!/usr/bin/env bash
# Checks three rules of how the tree is put together:
#   ciclo     no module of db/ (a .h with its .cpp) is in a cycle of includes with other modules of db/;
#   tamanho   no file of db/ or conversion/ is over 500 lines;
#   ambiente  nothing in db/, conversion/ or toolkit/ reads or sets the environment (getenv,
#             qEnvironmentVariable*, qgetenv, qputenv): what a run needs is handed to it by the front end.
# What breaks a rule today is listed in verifica-estrutura.excecoes next to this script, one line each:
# the rule, the file (for ciclo, the module's name: db/IBQuery), and why. A fault not in the list
# fails, and so does a line of the list whose fault is gone: the list only shrinks.
# Usage: verifica-estrutura.sh [TREE [EXCEPTIONS]] (default: this script's tree and its list).
set -euo pipefail
aqui=$(cd "$(dirname "$0")" && pwd)
raiz=${1:-$aqui/..}
excecoes=${2:-$aqui/verifica-estrutura.excecoes}
limite=500
cd "$raiz"
[ -d db ] || { echo "verifica-estrutura: no db/ folder in $raiz" >&2; exit 2; }
[ -f "$excecoes" ] || { echo "verifica-estrutura: no list of exceptions at $excecoes" >&2; exit 2; }

fontes() {  # the .h and .cpp files of the folders given, sorted
    local pasta
    for pasta in "$@"; do
        if [ -d "$pasta" ]; then find "$pasta" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \); fi
    done | LC_ALL=C sort
}

encontradas=$(mktemp)
trap 'rm -f "$encontradas"' EXIT

# ciclo: the edges module -> module of the quoted includes between db/'s own headers; a module is in
# a cycle when it reaches another module that reaches it back.
fontes db | while read -r arquivo; do
    origem=${arquivo%.*}
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$arquivo" | while read -r incluido; do
        [ -f "db/$incluido" ] || continue
        destino=db/${incluido%.*}
        if [ "$destino" != "$origem" ]; then echo "$origem $destino"; fi
    done
done | LC_ALL=C sort -u | awk '
    { n[$1] = 1; n[$2] = 1; alcanca[$1, $2] = 1 }
    END {
        for (k in n) for (i in n) if (alcanca[i, k]) for (j in n) if (alcanca[k, j]) alcanca[i, j] = 1
        for (i in n) {
            outros = ""
            for (j in n) if (i != j && alcanca[i, j] && alcanca[j, i]) outros = outros " " j
            if (outros != "") print "ciclo " i " (with" outros ")"
        }
    }' >>"$encontradas"

# tamanho
fontes db conversion | while read -r arquivo; do
    linhas=$(wc -l <"$arquivo")
    if [ "$linhas" -gt "$limite" ]; then echo "tamanho $arquivo ($linhas lines)"; fi
done >>"$encontradas"

# ambiente: calls outside comments that begin with //.
fontes db conversion toolkit | while read -r arquivo; do
    ocorrencias=$(sed 's://.*$::' "$arquivo" | grep -nE '(getenv|qEnvironmentVariable[A-Za-z]*|qgetenv|qputenv)[[:space:]]*\(' | cut -d: -f1 | paste -sd, || true)
    if [ -n "$ocorrencias" ]; then echo "ambiente $arquivo (lines $ocorrencias)"; fi
done >>"$encontradas"

# Each fault against the list; then each line of the list against the faults.
falhas=0
while read -r regra arquivo detalhe; do
    if awk -v r="$regra" -v a="$arquivo" '$1 == r && $2 == a { achou = 1 } END { exit !achou }' "$excecoes"; then
        echo "known:  $regra $arquivo $detalhe"
    else
        echo "NEW:    $regra $arquivo $detalhe"
        falhas=1
    fi
done < <(LC_ALL=C sort "$encontradas")
while read -r regra arquivo motivo; do
    case "$regra" in '' | '#'*) continue ;; esac
    case "$regra" in
        ciclo | tamanho | ambiente) ;;
        *) echo "BAD LINE in $excecoes: unknown rule '$regra'"; falhas=1; continue ;;
    esac
    if [ -z "$motivo" ]; then
        echo "BAD LINE in $excecoes: $regra $arquivo gives no reason"
        falhas=1
    fi
    if ! awk -v r="$regra" -v a="$arquivo" '$1 == r && $2 == a { achou = 1 } END { exit !achou }' "$encontradas"; then
        echo "GONE:   $regra $arquivo is listed as an exception but the rule holds now: remove its line from $excecoes"
        falhas=1
    fi
done <"$excecoes"
if [ $falhas -ne 0 ]; then
    echo "verifica-estrutura: FAILED (NEW: a fault not in the list; GONE: a line of the list to remove)"
    exit 1
fi
echo "verifica-estrutura: ok"
