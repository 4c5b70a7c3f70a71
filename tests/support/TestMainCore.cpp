// Runs every case inside a QCoreApplication, so that the main thread of the tests is Qt's main thread and the
// main queue can be driven by the cases.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const tarn::test::PrivateGround ground;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
