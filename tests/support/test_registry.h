#pragma once
// Every folder of tests/ is one executable; each test class in it registers
// itself with VT_TEST(Class) and the shared main runs them all in a private
// environment (own HOME and XDG folders, offscreen, Europe/Rome, it_IT).
#include <QObject>
#include <QString>

#include <functional>

namespace vt_test {
void registerTest(const char *name, std::function<QObject *()> factory);
// The folder of the small sample files in tests/fixtures.
QString fixture(const QString &relativePath);
} // namespace vt_test

#define VT_TEST(Class)                                                                                                 \
    static const bool vt_registered_##Class = (vt_test::registerTest(#Class, [] { return new Class; }), true);
