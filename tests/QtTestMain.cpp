// Tests that run Qt event loops (network replies, keyring jobs) need an application object for the
// whole run; it lives on main's stack.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
