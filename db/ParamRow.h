#pragma once
// A statement's parameters as one row of values: what a statement shows of them to whoever writes
// many rows through it (TIBInsertBatch), without reaching into the statement or its parameters.
//
// A slot is one place a parameter takes in the statement's text, in the text's order: a name written
// twice takes two slots, which hold its one value. Slots are what the statement's input message holds,
// so a row of slot values is exactly what one execution of the statement sends.
#include "SqlTypes.h"

#include <QString>
#include <QStringList>

#include <string_view>
#include <vector>

// One slot's value, as a single execution sends it.
struct TParamValue {
    TSqlType type;            // the type it was set with (the server converts it); type 0: never set
    bool isNull = true;       // also true when never set
    // When not null: a fixed-size value's bytes, a VARYING's 2-byte length and then its bytes, or a
    // blob's whole content. Points into the parameter: valid until the parameter changes.
    std::string_view bytes;
};

// The prepared statement's slots, described once for a statement (never per row).
struct TParamLayout {
    QString text;                    // the statement's text with each slot as Firebird's positional "?"
    std::vector<qsizetype> marks;    // where each slot's "?" stands in text
    QStringList names;               // each slot's parameter name, as written
    std::vector<TSqlType> declared;  // each slot's type as the server describes it: the column or expression it stands for
};
