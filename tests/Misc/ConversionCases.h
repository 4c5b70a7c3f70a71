#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>

namespace tarn::test {

// One row of a table of text conversions: what goes in and what must come out.
struct Conversion
{
    QString text;
    QString expected;
};

template<class Convert>
void expectConversions(Convert convert, std::initializer_list<Conversion> cases)
{
    for (const Conversion &c : cases)
        EXPECT_EQ(convert(c.text), c.expected) << "for " << c.text.toStdString();
}

} // namespace tarn::test
