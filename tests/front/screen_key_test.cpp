#include <gtest/gtest.h>

#include "front/screen_key.h"

namespace {

TEST(ScreenKey, ModuleName) {
  const struct {
    const char* executable;
    const char* module;
  } cases[] = {
      {"SampleApp", "SampleApp"},
      {"Sample App", "Sample_App"},
      {"9Lives", "_9Lives"},
      {"my-app.beta", "my_app_beta"},
      {"Caf\xC3\xA9", "Caf_"},  // one "_" for one character of two bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(QBSwiftModuleName(c.executable), c.module);
  }
}

TEST(ScreenKey, WithoutModule) {
  const struct {
    const char* key;
    const char* module;
    const char* out;
  } cases[] = {
      {"SampleApp.ContactsViewController", "SampleApp", "ContactsViewController"},
      {"Other.ContactsViewController", "SampleApp", "Other.ContactsViewController"},
      {"SampleApp.", "SampleApp", "SampleApp."},  // a key equal to the prefix stays
      {"SampleAppX.Y", "SampleApp", "SampleAppX.Y"},
      {"SampleApp.Y", "", "SampleApp.Y"},
      {"route:SampleApp.Detail(id: 3)", "SampleApp", "route:Detail(id: 3)"},
      {"route:SampleApp.", "SampleApp", "route:SampleApp."},
      {"route:Other.Detail", "SampleApp", "route:Other.Detail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(QBKeyWithoutModule(c.key, c.module), c.out);
  }
}

TEST(ScreenKey, SameScreenKey) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"SampleApp.Contacts", "SampleApp.Contacts", true},
      {"SampleApp.Contacts", "Contacts", true},
      {"Contacts", "SampleApp.Contacts", true},
      {"A.Contacts", "B.Contacts", true},
      {"SampleApp.contacts", "contacts", false},  // what follows the dot must be a capital
      {"sampleApp.Contacts", "Contacts", false},  // a lower-case key keeps its first segment
      {"_Tt.Contacts", "Contacts", true},
      {"route:SampleApp.Detail", "route:Detail", true},
      {"route:A.Detail", "route:B.Detail", true},
      {"route:Detail", "Detail", false},  // a route never matches a type key
      {"stack-root:2", "stack-root:2", true},
      {"stack-root:2", "x.stack-root:2", false},
      {"A/B.C", "C", false},  // keys with "/" match only themselves
      {"A/B.C", "A/B.C", true},
      {"SampleApp.", "", false},
      {".Contacts", "Contacts", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(QBSameScreenKey(c.a, c.b), c.same);
    EXPECT_EQ(QBSameScreenKey(c.b, c.a), c.same);
  }
}

TEST(ScreenKey, ScreenNamed) {
  QBJson stackRoot = {{"key", "SampleApp.Home"}, {"source", "stack_root"}, {"stack", 2}};
  QBJson sheet = {{"key", "SampleApp.Contacts"}, {"source", "controller"}, {"presented_key", "SampleApp.Share"}};
  QBJson none = {{"key", nullptr}, {"source", "none"}, {"reason", "no window has a controller"}};
  const struct {
    const char* name;
    const QBJson* screen;
    const char* requested;
    bool named;
  } cases[] = {
      {"own key", &sheet, "SampleApp.Contacts", true},
      {"own key without module", &sheet, "Contacts", true},
      {"presented key", &sheet, "Share", true},
      {"another screen", &sheet, "Settings", false},
      {"stack ordinal", &stackRoot, "stack-root:2", true},
      {"stack ordinal with leading zero", &stackRoot, "stack-root:02", true},
      {"other ordinal", &stackRoot, "stack-root:1", false},
      {"ordinal missing", &stackRoot, "stack-root:", false},
      {"letter after the digits", &stackRoot, "stack-root:2a", false},
      {"huge ordinal", &stackRoot, "stack-root:99999999999999999999999", false},
      {"stack ordinal needs a stack root", &sheet, "stack-root:2", false},
      {"null key", &none, "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QBScreenNamed(*c.screen, c.requested), c.named);
  }
}

}  // namespace
