#include "Misc/CStringArray.h"

namespace tarn {

CStringArray::CStringArray(const QStringList &strings)
{
    std::vector<std::size_t> offsets{0};
    for (const QString &string : strings) {
        const QByteArray bytes = string.toUtf8();
        m_buffer.insert(m_buffer.end(), bytes.cbegin(), bytes.cend());
        m_buffer.push_back('\0');
        offsets.push_back(m_buffer.size());
    }
    // The last offset is the end of the buffer: its place in the array holds the terminating null instead.
    offsets.pop_back();
    for (const std::size_t offset : offsets)
        m_pointers.push_back(m_buffer.data() + offset);
    m_pointers.push_back(nullptr);
}

} // namespace tarn
