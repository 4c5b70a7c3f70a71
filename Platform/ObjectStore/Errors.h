#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

namespace tarn::ostore {

class ManagedObject;

// A failure of the store: opening, reading or writing the file, or a lookup of an object that is gone.
class StoreError : public std::runtime_error
{
public:
    enum Code {
        ObjectNotFound = 133000,
        OpenFailed = 134000,
        SaveFailed = 134030,
        UnknownEntity = 134001,
        UnknownKey = 134003,
        OtherContext = 134004,
    };
    StoreError(int code, const QString &message);

    int code() const { return m_code; }
    QString message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

// Why a save was refused; with several reasons the code is MultipleErrors and detailed() lists them.
class ValidationError : public StoreError
{
public:
    enum Code {
        InvalidValue = 1550,
        MultipleErrors = 1560,
        MissingMandatory = 1570,
        TooFewMembers = 1580,
        DeleteDenied = 1600,
    };
    ValidationError(int code, const ManagedObject *object, const QString &key, const QString &message);
    static ValidationError multiple(std::vector<ValidationError> errors);

    const ManagedObject *object() const { return m_object; }
    const QString &key() const { return m_key; }
    const std::vector<ValidationError> &detailed() const { return m_detailed; }

private:
    const ManagedObject *m_object;
    QString m_key;
    std::vector<ValidationError> m_detailed;
};

} // namespace tarn::ostore
