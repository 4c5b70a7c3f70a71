#include "Misc/Plain/CStringArray.h"

namespace tarn::plain {

CStringArray::CStringArray(const std::vector<std::string> &strings)
{
    std::vector<std::size_t> offsets{0};
    for (const std::string &string : strings) {
        m_buffer.insert(m_buffer.end(), string.cbegin(), string.cend());
        m_buffer.push_back('\0');
        offsets.push_back(m_buffer.size());
    }
    // The last offset is the end of the buffer: its place in the array holds the terminating null instead.
    offsets.pop_back();
    for (const std::size_t offset : offsets)
        m_pointers.push_back(m_buffer.data() + offset);
    m_pointers.push_back(nullptr);
}

} // namespace tarn::plain
