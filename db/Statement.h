#pragma once
// A statement of a connection: prepared, its input bound from a row of parameters, run, or opened
// as a cursor. For the database layer only: TIBQuery is its front.
#include "FbRef.h"
#include "RowLayout.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace Firebird { class IAttachment; class IStatement; class IResultSet; class IMessageMetadata; class ITransaction; }
namespace fb { class Status; }

// A parameter's value as a statement binds it, seen through pointers into its holder (a TParam),
// which stay valid while the holder lives: the views are made once per statement text, not per row.
struct TBoundValue {
    const TSqlType* type;  // type 0: never set (bound as NULL)
    const bool* isNull;
    const std::string* bytes;  // fixed-size value, VARCHAR with its length, or a blob's content
};

// What a statement is prepared and run with: the connection's attachment, the transaction, the
// dialect and the character set its text is sent in. Given at every call: nothing is started here.
struct TStatementLink {
    Firebird::IAttachment* attachment;
    Firebird::ITransaction* transaction;
    unsigned dialect;
    unsigned charset;
    bool remote;
};

class TStatement {
public:
    TStatement() = default;
    ~TStatement() { Free(); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // Prepares text (with :name parameters already made positional), which must take `parameterCount`
    // parameters. A selection through a server is prepared inside one that brings each blob's content
    // in the row when it is no longer than its limit (SelectionSql.h: blobLimit as there), unless that
    // cannot stand: then the plain statement stays.
    void Prepare(const TStatementLink& link, const QString& text, int parameterCount, std::optional<unsigned> blobLimit);
    bool Prepared() const { return static_cast<bool>(statement_); }
    void Free() noexcept;

    unsigned Type() const { return type_; }
    bool IsSelect() const;
    Firebird::IStatement* Handle() const { return statement_.get(); }
    Firebird::IMessageMetadata* Output() const { return outMeta_.get(); }
    // The visible columns' names, as the statement's own text gives them.
    const QStringList& FieldNames() const { return fieldNames_; }
    // Per visible column: the column of the row that brings its content as bytes, or -1.
    const std::vector<int>& InlineColumns() const { return inlineColumn_; }
    // Every column of the output row, visible and contents, in order; the row's length.
    std::vector<TStoredField> OutputLayout() const;
    unsigned OutputLength() const;

    // The input message from the parameters, one per slot (a new layout only when the values' types
    // changed); a blob's content is written as a new blob of the transaction.
    void Bind(const std::vector<TBoundValue>& params, const TStatementLink& link, fb::Status* status);
    Firebird::IMessageMetadata* Input() const { return inMeta_.get(); }
    unsigned char* InputData() { return inMeta_ ? inBuffer_.data() : nullptr; }

    // A cursor over the selection's rows in the transaction, the output laid out as Output().
    fb::Ref<Firebird::IResultSet> OpenCursor(Firebird::ITransaction* transaction, fb::Status* status);
    // Runs it; returns the transaction that runs afterwards (another one after COMMIT or ROLLBACK).
    Firebird::ITransaction* Execute(Firebird::ITransaction* transaction, fb::Status* status);
    qint64 AffectedRows() const;

private:
    bool PrepareInline(const TStatementLink& link, const QString& text, int parameterCount, std::optional<unsigned> blobLimit);

    fb::Ref<Firebird::IStatement> statement_;
    unsigned type_ = 0;
    fb::Ref<Firebird::IMessageMetadata> outMeta_;
    fb::Ref<Firebird::IMessageMetadata> inMeta_;
    std::vector<TSqlType> inTypes_;
    std::vector<unsigned char> inBuffer_;
    std::vector<unsigned> inOffsets_, inNullOffsets_;
    QStringList fieldNames_;
    std::vector<int> inlineColumn_;
};

// Runs text, which takes no parameters and returns nothing, without preparing a statement: one
// request to a server instead of two. Returns the transaction that runs afterwards.
Firebird::ITransaction* ExecuteImmediate(const TStatementLink& link, const QString& text);
