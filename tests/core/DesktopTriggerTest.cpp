// The command a desktop's own shortcut is bound to: the small helper where the install put it, else
// the program's own --trigger; and the line a desktop or a compositor's config splits back into it.
#include "core/DesktopTrigger.h"

#include <gtest/gtest.h>

namespace {

using qm::DesktopTrigger;

TEST(DesktopTrigger, TheHelperWhereTheInstallPutsItElseTheProgramItself)
{
    struct Case {
        const char* program;
        bool helperInstalled;
        QStringList expected;
    };
    const Case cases[] = {
        {"/usr/bin/quillmate", true, {"/usr/libexec/quillmate/quillmate-trigger"}},
        {"/home/ann/.local/quillmate/1.2.0/bin/quillmate", true,
         {"/home/ann/.local/quillmate/1.2.0/libexec/quillmate/quillmate-trigger"}},
        {"/work/build/src/app/quillmate", true, {"/work/build/src/libexec/quillmate/quillmate-trigger"}},
        {"/usr/bin/quillmate", false, {"/usr/bin/quillmate", "--trigger"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopTrigger::command(QString::fromUtf8(c.program), c.helperInstalled), c.expected) << c.program;
}

TEST(DesktopTrigger, TheLineQuotesWhatAShellWouldSplitOrExpand)
{
    struct Case {
        QStringList command;
        const char* line;
    };
    const Case cases[] = {
        {{"/usr/libexec/quillmate/quillmate-trigger"}, "/usr/libexec/quillmate/quillmate-trigger"},
        {{"/opt/q/bin/quillmate", "--trigger"}, "/opt/q/bin/quillmate --trigger"},
        {{"/home/ann/My Apps/quillmate", "--trigger"}, "'/home/ann/My Apps/quillmate' --trigger"},
        {{"/home/o'brien/quillmate"}, "'/home/o'\\''brien/quillmate'"},
        {{"/home/ann/$HOME;rm/quillmate"}, "'/home/ann/$HOME;rm/quillmate'"},
        {{"/home/zoë/quillmate"}, "/home/zoë/quillmate"},
        {{"/tmp/a\"b`c\\d"}, "'/tmp/a\"b`c\\d'"},
    };
    for (const Case& c : cases) EXPECT_EQ(DesktopTrigger::commandLine(c.command), QString::fromUtf8(c.line)) << c.line;
}

} // namespace
