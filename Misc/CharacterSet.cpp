/*
 * Keeps a set as a sorted vector of scalars without repeats, so membership is a binary search and
 * union is a linear merge. The public constructor sorts and deduplicates its input. The private
 * one takes the vector as given, which closedRange and united already build in order. Text is
 * walked scalar by scalar, with surrogate pairs joined.
 */
#include "Misc/CharacterSet.h"

#include <algorithm>
#include <iterator>

namespace tarn {

CharacterSet::CharacterSet(std::initializer_list<char32_t> members)
    : m_members(members)
{
    // Sorting and then removing adjacent repeats sets up the order that binary_search and
    // set_union rely on: {U'b', U'a', U'b'} becomes {a, b}.
    std::sort(m_members.begin(), m_members.end());
    m_members.erase(std::unique(m_members.begin(), m_members.end()), m_members.end());
}

CharacterSet::CharacterSet(std::vector<char32_t> sortedMembers)
    : m_members(std::move(sortedMembers))
{
}

CharacterSet CharacterSet::closedRange(char32_t first, char32_t last)
{
    std::vector<char32_t> members;
    // When first is greater than last the loop never runs and the set is empty.
    for (char32_t scalar = first; scalar <= last; ++scalar)
        members.push_back(scalar);
    return CharacterSet(std::move(members));
}

bool CharacterSet::contains(char32_t scalar) const
{
    return std::binary_search(m_members.begin(), m_members.end(), scalar);
}

CharacterSet CharacterSet::united(const CharacterSet &other) const
{
    std::vector<char32_t> members;
    members.reserve(m_members.size() + other.m_members.size());
    // set_union of two sorted ranges without repeats keeps each shared scalar once, so the result
    // is already in the private constructor's form.
    std::set_union(m_members.begin(), m_members.end(), other.m_members.begin(), other.m_members.end(),
                   std::back_inserter(members));
    return CharacterSet(std::move(members));
}

qsizetype CharacterSet::indexOfFirstMember(QStringView text) const
{
    for (qsizetype i = 0; i < text.size();) {
        const char32_t scalar = scalarAt(text, i);
        if (contains(scalar))
            return i;
        // Steps over both units of a pair; a lone high surrogate moves by one, since scalarAt gave
        // it back unchanged and it is below 0x10000.
        i += QChar::requiresSurrogates(scalar) ? 2 : 1;
    }
    return -1;
}

char32_t scalarAt(QStringView text, qsizetype index)
{
    if (text[index].isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[index], text[index + 1]);
    return text[index].unicode();
}

CharacterSet lowercaseASCIILetters()
{
    static const CharacterSet letters = CharacterSet::closedRange(U'a', U'z');
    return letters;
}

CharacterSet uppercaseASCIILetters()
{
    static const CharacterSet letters = CharacterSet::closedRange(U'A', U'Z');
    return letters;
}

CharacterSet asciiLetters()
{
    static const CharacterSet letters = lowercaseASCIILetters().united(uppercaseASCIILetters());
    return letters;
}

} // namespace tarn
