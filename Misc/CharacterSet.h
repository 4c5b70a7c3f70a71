#pragma once

#include <QStringView>

#include <initializer_list>
#include <vector>

namespace tarn {

// A set of Unicode scalars. Copies are cheap to reason about: a set handed out is the caller's own.
class CharacterSet
{
public:
    CharacterSet() = default;
    CharacterSet(std::initializer_list<char32_t> members);

    // The scalars from `first` through `last`, both included.
    static CharacterSet closedRange(char32_t first, char32_t last);

    bool contains(char32_t scalar) const;
    qsizetype count() const { return qsizetype(m_members.size()); }
    CharacterSet united(const CharacterSet &other) const;

    // Where the first member starts in `text`, in UTF-16 units; -1 when `text` holds none. A surrogate pair is
    // read as the one scalar it encodes.
    qsizetype indexOfFirstMember(QStringView text) const;
    bool intersects(QStringView text) const { return indexOfFirstMember(text) >= 0; }

    friend bool operator==(const CharacterSet &, const CharacterSet &) = default;

private:
    explicit CharacterSet(std::vector<char32_t> sortedMembers);

    std::vector<char32_t> m_members; // sorted, no repeats
};

// The scalar that starts at `index` in `text`; a lone surrogate stands for itself.
char32_t scalarAt(QStringView text, qsizetype index);

// The ASCII letters, built once for the whole process.
CharacterSet lowercaseASCIILetters(); // "a" through "z"
CharacterSet uppercaseASCIILetters(); // "A" through "Z"
CharacterSet asciiLetters();          // both of the above

} // namespace tarn
