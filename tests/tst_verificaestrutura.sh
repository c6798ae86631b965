#!/usr/bin/env bash
# scripts/verifica-estrutura.sh on small trees made here: each rule catches its fault and lets the
# cases beside it pass, a listed exception is accepted while its fault is there and fails once it is
# gone, and a line of the list without a reason is refused.
# Argument: the script.
set -uo pipefail
script=$1
pasta=$(mktemp -d "${VELMORA_TEST_TMP:-/tmp}/estrutura-XXXXXX")
trap 'rm -rf "$pasta"' EXIT
falhas=0

# A tree that keeps every rule: a chain of includes in db/ (no way back), a module including its own
# header, an include of a header from elsewhere, a file of exactly 500 lines, the environment read in
# app/ and named in a comment below it.
arvore() {
    rm -rf "$pasta/arvore"
    mkdir -p "$pasta/arvore/db" "$pasta/arvore/conversion" "$pasta/arvore/toolkit" "$pasta/arvore/app"
    cd "$pasta/arvore"
    printf '#pragma once\n#include "B.h"\n' >db/A.h
    printf '#include "A.h"\n#include "C.h"\n' >db/A.cpp
    printf '#pragma once\n#include "C.h"\n#include <QString>\n' >db/B.h
    printf '#include "B.h"\n#include "Errors.h"\n' >db/B.cpp
    printf '#pragma once\n' >db/C.h
    printf '#include "C.h"\n' >db/C.cpp
    for i in $(seq 500); do echo "// linha $i"; done >conversion/Medio.cpp
    printf 'const char* v = std::getenv("HOME");\nQString u = qEnvironmentVariable("ISC_USER");\n' >app/main.cpp
    printf '// the front end reads qEnvironmentVariable("X") and hands it down\nint f() { return 1; }\n' >toolkit/Sem.cpp
    : >"$pasta/lista"
    cd - >/dev/null
}

# description, expected exit status, then patterns (extended regular expressions) the output must
# hold; a pattern led by ! must not match.
confere() {
    local descricao=$1 esperado=$2
    shift 2
    local saida codigo
    saida=$(bash "$script" "$pasta/arvore" "$pasta/lista" 2>&1)
    codigo=$?
    local ok=1
    [ "$codigo" -eq "$esperado" ] || ok=0
    local padrao
    for padrao in "$@"; do
        if [ "${padrao:0:1}" = '!' ]; then
            grep -Eq -- "${padrao:1}" <<<"$saida" && ok=0
        else
            grep -Eq -- "$padrao" <<<"$saida" || ok=0
        fi
    done
    if [ $ok -eq 1 ]; then
        echo "PASS: $descricao"
    else
        echo "FAIL: $descricao (exit $codigo, expected $esperado)"
        echo "$saida" | sed 's/^/    /'
        falhas=1
    fi
}

arvore
confere "a tree that keeps the rules passes" 0 'verifica-estrutura: ok' '!NEW' '!ciclo' '!tamanho' '!ambiente'

arvore
printf '#include "A.h"\n' >>"$pasta/arvore/db/C.cpp"
confere "a cycle through a module's .cpp is caught, at module level" 1 \
    '^NEW: +ciclo db/A ' '^NEW: +ciclo db/B ' '^NEW: +ciclo db/C ' 'FAILED'

arvore
printf '#pragma once\n#include "Z.h"\n' >"$pasta/arvore/db/Y.h"
printf '#pragma once\n#include "Y.h"\n' >"$pasta/arvore/db/Z.h"
confere "a cycle between two headers is caught; the modules outside it are not named" 1 \
    '^NEW: +ciclo db/Y ' '^NEW: +ciclo db/Z ' '!ciclo db/A ' '!ciclo db/C '

arvore
echo "// uma a mais" >>"$pasta/arvore/conversion/Medio.cpp"
for i in $(seq 600); do echo "// $i"; done >"$pasta/arvore/db/Longo.h"
for i in $(seq 600); do echo "// $i"; done >"$pasta/arvore/toolkit/Longo.cpp"
confere "a file of db/ or conversion/ over 500 lines is caught (not one of toolkit/)" 1 \
    '^NEW: +tamanho conversion/Medio.cpp \(501 lines\)' '^NEW: +tamanho db/Longo.h ' '!toolkit/Longo.cpp'

arvore
printf 'int a = qgetenv("A").size();\n' >"$pasta/arvore/toolkit/Le.cpp"
printf 'void f() { qputenv("TZ", "x"); }\n' >"$pasta/arvore/conversion/Poe.cpp"
printf 'bool b = qEnvironmentVariableIsSet ("B");\n' >"$pasta/arvore/db/Pergunta.h"
printf 'const char* c = ::getenv("C");\n' >"$pasta/arvore/db/Le.cpp"
confere "the environment read or set below the front ends is caught, with its lines" 1 \
    '^NEW: +ambiente toolkit/Le.cpp \(lines 1\)' '^NEW: +ambiente conversion/Poe.cpp ' '^NEW: +ambiente db/Pergunta.h ' \
    '^NEW: +ambiente db/Le.cpp ' '!toolkit/Sem.cpp' '!app/main.cpp'

arvore
printf 'int a = qgetenv("A").size();\n' >"$pasta/arvore/toolkit/Le.cpp"
printf '#include "A.h"\n' >>"$pasta/arvore/db/C.cpp"
printf '# known\nambiente toolkit/Le.cpp read until the front end hands it down\nciclo db/A x\nciclo db/B x\nciclo db/C x\n' >"$pasta/lista"
confere "faults in the list are accepted" 0 '^known: +ambiente toolkit/Le.cpp' '^known: +ciclo db/A ' 'verifica-estrutura: ok'

arvore
printf 'ambiente toolkit/Le.cpp read until the front end hands it down\n' >"$pasta/lista"
confere "a listed fault that is gone fails: the list only shrinks" 1 '^GONE: +ambiente toolkit/Le.cpp' 'FAILED'

arvore
printf 'int a = qgetenv("A").size();\n' >"$pasta/arvore/toolkit/Le.cpp"
printf 'ambiente toolkit/Le.cpp\n' >"$pasta/lista"
confere "a line of the list without its reason is refused" 1 'BAD LINE.*gives no reason'

arvore
printf 'int a = qgetenv("A").size();\n' >"$pasta/arvore/toolkit/Le.cpp"
printf 'ambiente toolkit/Le.cpp read here\nnova toolkit/Le.cpp a rule that does not exist\n' >"$pasta/lista"
confere "a line of the list with an unknown rule is refused" 1 "BAD LINE.*unknown rule 'nova'"

exit $falhas
