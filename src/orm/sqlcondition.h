#pragma once

// The condition of a FindAll: an SQL text written in the program (a string
// literal; text from outside cannot be passed) with named parameters whose
// values are bound, never spliced into the text.
//
//   context.FindAll(&TAttachment::StaticClassInfo(),
//                   TSqlCondition("NoteID=:NoteID").Bind("NoteID", note->GetID()));

#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <utility>

namespace qx {

// An SQL text that the compiler saw as a literal.
class TSqlText {
public:
    template <std::size_t N>
    consteval TSqlText(const char (&text)[N]) : fText(text)
    {
    }
    const char* Data() const { return fText; }

private:
    const char* fText;
};

class TSqlCondition {
public:
    struct TParameter {
        QString Name; // without the colon
        QVariant Value;
    };

    TSqlCondition(TSqlText text) : fText(text.Data()) {}

    TSqlCondition& Bind(const QString& name, const QVariant& value) &
    {
        fParameters.append(TParameter{name, value});
        return *this;
    }
    TSqlCondition&& Bind(const QString& name, const QVariant& value) &&
    {
        fParameters.append(TParameter{name, value});
        return std::move(*this);
    }

    QString Text() const { return QString::fromUtf8(fText); }
    const QList<TParameter>& Parameters() const { return fParameters; }

private:
    const char* fText;
    QList<TParameter> fParameters;
};

} // namespace qx
