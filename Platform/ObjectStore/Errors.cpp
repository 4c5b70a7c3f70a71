/*
 * Builds the store's exceptions: each keeps its numeric code and message, and hands the message to
 * std::runtime_error as a standard string. multiple() wraps a list of validation errors into one
 * MultipleErrors error whose message counts them.
 */
#include "Platform/ObjectStore/Errors.h"

namespace tarn::ostore {

StoreError::StoreError(int code, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_code(code)
    , m_message(message)
{
}

ValidationError::ValidationError(int code, const ManagedObject *object, const QString &key, const QString &message)
    : StoreError(code, message)
    , m_object(object)
    , m_key(key)
{
}

ValidationError ValidationError::multiple(std::vector<ValidationError> errors)
{
    ValidationError error(MultipleErrors, nullptr, {},
                          QStringLiteral("Multiple validation errors occurred (%1).").arg(errors.size()));
    error.m_detailed = std::move(errors);
    return error;
}

} // namespace tarn::ostore
