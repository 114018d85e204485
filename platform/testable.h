#pragma once
// The one way a test program reaches what a class keeps private: the class
// names the test classes that may, in its private part,
//
//   private:
//       VT_TESTABLE(RegoleIncassiTest);
//       QString _testoImporto(double v) const;
//
// Members reached only from tests stay private this way, not public with a
// leading underscore as a warning. A class inside a namespace declares the
// test class at global scope first (class RegoleIncassiTest;) and names it
// as ::RegoleIncassiTest.
#define VT_TESTABLE(TestClass) friend class TestClass
