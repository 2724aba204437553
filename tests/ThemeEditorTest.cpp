// The hidden theme editor: its layout, the eight buttons (with dialogs replaced, so no native
// window opens), the colour rows and the colour pop-up's hexadecimal field.

#include "support/ThemeEdit.h"
#include "TestHelpers.h"
#include "core/DocumentLimits.h"
#include "support/CallHooks.h"
#include "support/LockedOutFiles.h"
#include "support/LogCapture.h"
#include "support/MouseEvents.h"
#include "support/TestAccess.h"
#include "support/TestCallOutBox.h"
#include "support/UnwritablePlaces.h"

#include "core/SettingsManager.h"
#include "gui/kit/ThemeEditorComponent.h"
#include "gui/kit/ThemeManager.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using qs::gui::ColourRow;
using qs::gui::ColourSelectorPanel;
using qs::gui::ThemeEditorComponent;
using testhelpers::pumpMessages;

namespace
{
/** A theme editor at the window's size whose dialogs answer from the test. */
struct Rig
{
    Rig()
    {
        qs::ThemeManager::getInstance().resetToDefaults();
        lf.applyTheme();
        editor = std::make_unique<ThemeEditorComponent> (lf);
        editor->setSize (450, 810);
        editor->chooseFile = [this] (const juce::String& title, const juce::File&, bool save, std::function<void (const juce::File&)> done) {
            chooserTitles.add (title + (save ? " (save)" : " (open)"));
            done (nextChoice);
        };
        editor->askUser = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> done) {
            questions.push_back (options);
            done (nextAnswer);
        };
        editor->onRepaintRequested = [this] { ++repaints; };
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("themes", {}, false);
        folder.createDirectory();
    }

    ~Rig()
    {
        editor.reset();
        folder.deleteRecursively();
        qs::ThemeManager::getInstance().resetToDefaults();
        qs::ThemeManager::getDefaultThemeFile().deleteFile();
    }

    qsCustomLookAndFeel lf;
    std::unique_ptr<ThemeEditorComponent> editor;
    juce::StringArray chooserTitles;
    std::vector<juce::MessageBoxOptions> questions;
    juce::File nextChoice, folder;
    int nextAnswer = 0;
    int repaints = 0;
};

juce::String captionOf (juce::Component* c)
{
    if (auto* row = dynamic_cast<ColourRow*> (c))
        return row->label.getText();
    if (auto* row = dynamic_cast<qs::gui::SliderRow*> (c))
        return row->label.getText();
    if (auto* button = dynamic_cast<juce::Button*> (c))
        return button->getButtonText();
    return {};
}
} // namespace

TEST (ThemeEditor, LayoutAtTheWindowSize)
{
    Rig rig;
    auto& e = *rig.editor;
    // One row at the bottom, 4 pixels apart, from x 10 to 440; "Save As" fits its button on one
    // line at the full font (the look-and-feel keeps 20 pixels for its indents), the one-word
    // captions at least at three quarters of it.
    juce::TextButton* const buttons[] = { &e.storeButton,  &e.initButton,   &e.randomizeButton, &e.invertAllButton,
                                          &e.deleteButton, &e.saveAsButton, &e.loadButton,      &e.folderButton };
    const char* const captions[] = { "Store", "Init", "Rnd", "Inv", "Del", "Save As", "Load", "Folder" };
    const auto font = rig.lf.getScaledFont();
    int x = 10;
    for (size_t i = 0; i < std::size (buttons); ++i)
    {
        auto& b = *buttons[i];
        EXPECT_EQ (b.getButtonText(), captions[i]);
        EXPECT_EQ (b.getX(), x) << captions[i];
        EXPECT_EQ (b.getY(), 770) << captions[i];
        EXPECT_EQ (b.getHeight(), 30) << captions[i];
        const float shrink = juce::String (captions[i]).containsChar (' ') ? 1.0f : 0.75f;
        EXPECT_LE (shrink * font.getStringWidthFloat (captions[i]), (float) (b.getWidth() - 20)) << captions[i];
        x = b.getRight() + 4;
    }
    EXPECT_EQ (e.folderButton.getRight(), 440);
    EXPECT_EQ (e.viewport.getBounds(), juce::Rectangle<int> (10, 10, 430, 755));
    EXPECT_EQ (e.content.getWidth(), 410);
    EXPECT_EQ (e.content.getHeight(), 766);

    const juce::StringArray expected { "Background", "Fill (Accent)", "Slider Track", "Button Track", "Randomizable", "Text", "Outline",
                                       "Group Title Bar", "Group Title Text", "Group Background", "Button Text", "Low Fill", "High Fill",
                                       "Modulation", "Meter Bkg", "Disabled Overlay", "Disabled Alpha", "Parameter Art",
                                       "Graph Background", "Graph Line", "Graph Grid", "Graph Grid Alpha", "Visualizer Left",
                                       "Visualizer Right", "Visualizer Bkg", "Visualizer Outline", "Tab Background" };
    const auto rows = e.rowsInDisplayOrder();
    ASSERT_EQ ((int) rows.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (captionOf (rows[(size_t) i]), expected[i]);
        EXPECT_EQ (rows[(size_t) i]->getY(), 5 + 28 * i);
        EXPECT_EQ (rows[(size_t) i]->getHeight(), 26);
    }
    EXPECT_EQ (e.disabledOverlayAlphaRow->getWidth(), 370);
    EXPECT_EQ (e.ditherToggle.getBounds(), juce::Rectangle<int> (370, 453, 40, 26));
    EXPECT_EQ (e.ditherToggle.getButtonText(), "d");
}

TEST (ThemeEditor, SaveAsGivesTheThemeExtensionAndAsksBeforeReplacing)
{
    Rig rig;
    struct Case
    {
        const char* chosen;
        const char* written;
        bool existing;     // the .thm file is there already
        int answer;        // to "File already exists"
        bool expectWrite;
    };
    const Case cases[] = {
        { "plain", "plain.thm", false, 0, true },        { "other.txt", "other.thm", false, 0, true },
        { "kept.thm", "kept.thm", false, 0, true },      { "taken", "taken.thm", true, 0, false },
        { "replace.json", "replace.thm", true, 1, true }, { "typed.thm", "typed.thm", true, 0, false },
        { "typed.thm", "typed.thm", true, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        rig.questions.clear();
        const auto target = rig.folder.getChildFile (c.written);
        target.deleteFile();
        if (c.existing)
            target.replaceWithText ("old");
        rig.nextChoice = rig.folder.getChildFile (c.chosen);
        rig.nextAnswer = c.answer;
        juce::String reported;
        rig.editor->onThemeDirectoryChanged = [&reported] (const juce::String& f) { reported = f; };

        rig.editor->saveAsButton.triggerClick();
        pumpMessages (5);

        EXPECT_EQ (reported, rig.folder.getFullPathName());
        EXPECT_EQ (qs::SettingsManager::getInstance().lastThemeDirectory, rig.folder.getFullPathName());
        const bool asked = c.existing; // as typed or renamed: the chooser asks nothing itself
        ASSERT_EQ (rig.questions.size(), asked ? 1u : 0u);
        if (asked)
        {
            EXPECT_EQ (rig.questions[0].getTitle(), "File already exists");
        }
        EXPECT_EQ (target.loadFileAsString() == qs::ThemeManager::getInstance().toJsonText(), c.expectWrite);
        EXPECT_FALSE (rig.folder.getChildFile (c.chosen).existsAsFile() && juce::String (c.chosen) != c.written);
    }
    EXPECT_EQ (rig.chooserTitles[0], "Save Theme As... (save)");
    EXPECT_EQ (ThemeEditorComponent::chooserFlags (true) & juce::FileBrowserComponent::warnAboutOverwriting, 0);

    // Cancelled: nothing remembered, nothing reported.
    rig.nextChoice = juce::File();
    bool called = false;
    rig.editor->onThemeDirectoryChanged = [&called] (const juce::String&) { called = true; };
    rig.editor->saveAsButton.triggerClick();
    pumpMessages (5);
    EXPECT_FALSE (called);
}

TEST (ThemeEditor, StoreInitDeleteAndLoad)
{
    Rig rig;
    auto& theme = qs::ThemeManager::getInstance();
    const auto file = qs::ThemeManager::getDefaultThemeFile();
    file.deleteFile();

    testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colour (0xff123456); });
    rig.editor->storeButton.triggerClick();
    pumpMessages (5);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().containsIgnoreCase ("ff123456"));

    const auto stored = file.loadFileAsString();
    rig.editor->initButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (theme.colours().fillColour, qs::ThemeManager::defaultFillColour);
    EXPECT_EQ (rig.editor->fillRow->colour, qs::ThemeManager::defaultFillColour);
    EXPECT_EQ (rig.lf.fillColour, qs::ThemeManager::defaultFillColour);
    EXPECT_EQ (file.loadFileAsString(), stored) << "Init leaves the file";

    // "Del": the question, then Cancel keeps everything, Delete removes the file.
    testsupport::editTheme (theme, [&] (auto& t) { t.fillColour = juce::Colour (0xff654321); });
    rig.nextAnswer = 0;
    rig.editor->deleteButton.triggerClick();
    pumpMessages (5);
    ASSERT_EQ (rig.questions.size(), 1u);
    const auto& q = rig.questions[0];
    EXPECT_EQ (q.getTitle(), "Delete Theme");
    EXPECT_EQ (q.getMessage(), "Are you sure you want to delete the theme file?\nThis will revert to defaults on next load.");
    EXPECT_EQ (q.getNumButtons(), 2);
    EXPECT_EQ (q.getButtonText (0), "Delete");
    EXPECT_EQ (q.getButtonText (1), "Cancel");
    EXPECT_EQ (q.getIconType(), juce::MessageBoxIconType::QuestionIcon);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (theme.colours().fillColour, juce::Colour (0xff654321));

    rig.nextAnswer = 1;
    rig.editor->deleteButton.triggerClick();
    pumpMessages (5);
    EXPECT_FALSE (file.existsAsFile());
    EXPECT_EQ (theme.colours().fillColour, qs::ThemeManager::defaultFillColour);

    // "Load" reads a chosen file into the record and the rows, not the rows' first colours.
    const auto themeFile = rig.folder.getChildFile ("blue.thm");
    themeFile.replaceWithText ("{\"fillColour\": \"ff0000ff\"}");
    rig.nextChoice = themeFile;
    const int repaintsBefore = rig.repaints;
    rig.editor->loadButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (theme.colours().fillColour, juce::Colour (0xff0000ff));
    EXPECT_EQ (rig.editor->fillRow->colour, juce::Colour (0xff0000ff));
    EXPECT_EQ (rig.editor->fillRow->initialColour, qs::ThemeManager::defaultFillColour);
    EXPECT_GT (rig.repaints, repaintsBefore);
    EXPECT_EQ (rig.chooserTitles[rig.chooserTitles.size() - 1], "Load Theme... (open)");
}

// A theme file the program cannot use (one it cannot read, a link that loops or leads nowhere, one
// larger than a theme file may be, one that is no JSON object) is moved aside to ".refused" as it is
// read, and the log says so: the default theme is used, and Store writes its file beside the
// user's rather than over it (the user's then kept as ".retired", no longer to be taken back).
TEST (ThemeEditor, AThemeFileThatCannotBeUsedIsSetAsideAsItIsRead)
{
    testhelpers::ScopedTempHome home;
    const auto file = qs::ThemeManager::getDefaultThemeFile();
    const auto folder = file.getParentDirectory();
    const auto aside = file.getSiblingFile (file.getFileName() + ".refused");
    const auto retired = file.getSiblingFile (file.getFileName() + ".retired");
    const auto user = testsupport::lockedOutUser();
    const auto path = file.getFullPathName();

    struct Row
    {
        const char* name;
        std::function<bool()> make;
        juce::String reason;
        bool lockedOut = false; // read by a user who does not own the file
    };
    const Row rows[] = {
        { "a file its user cannot read",
          [&] { return file.replaceWithText ("{\"fillColour\": \"ff123456\"}") && ::chmod (path.toRawUTF8(), 0) == 0; },
          "cannot be read (Permission denied)", true },
        { "a link that loops", [&] { return ::symlink (file.getFileName().toRawUTF8(), path.toRawUTF8()) == 0; }, "is a link that loops" },
        { "a link to nothing", [&] { return file.getSiblingFile ("gone.thm").createSymbolicLink (file, false); }, "is a link to nothing" },
        { "larger than a theme file may be",
          [&] { return file.create().wasOk() && ::truncate (path.toRawUTF8(), (off_t) qs::core::DocumentLimits::maxSettingsBytes + 1) == 0; },
          "is larger than the 1 MB a theme file may hold" },
        { "not JSON", [&] { return file.replaceWithText ("fillColour = ff123456"); }, "is not a theme file (one JSON object)" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (testsupport::giveTo (user, folder));
        ASSERT_TRUE (r.make());
        const auto before = testsupport::contentsAt (file);

        qs::ThemeManager theme;
        testsupport::editTheme (theme, [] (auto& t) { t.fillColour = juce::Colour (0xff010203); });
        testsupport::ScopedLogCapture log;
        {
            std::optional<testsupport::ScopedFileAccessAs> as;
            if (r.lockedOut)
            {
                as.emplace (user);
                ASSERT_TRUE (as->isActive());
            }
            theme.loadTheme();
            EXPECT_EQ (theme.colours().fillColour, juce::Colour (0xff010203)) << "the record keeps what it has";
            EXPECT_TRUE (theme.saveTheme());
        }

        EXPECT_EQ (log.text(), "tolvesca2: the theme file " + path + " " + r.reason + "; it is kept as " + aside.getFullPathName()
                                   + " and the default theme is used.\ntolvesca2: the theme file " + path + " was saved; the copy kept aside as "
                                   + aside.getFullPathName() + " is kept as " + retired.getFullPathName() + ", which no start takes back.");
        EXPECT_TRUE (testsupport::contentsAt (retired) == before) << "the user's file, or the link's text, kept aside";
        EXPECT_FALSE (file.isSymbolicLink());
        EXPECT_EQ (file.loadFileAsString(), theme.toJsonText()) << "Store wrote a new file in its place";
    }
}

// A theme file kept aside because it could not be used is taken back by the next start that finds
// its place empty, if it reads then (it could not be read once): the newest such copy, read as the
// theme, never over a file there. A copy that still does not read stays aside. A newer copy that
// cannot be read now is waited for, no older one taken back over it; one that reads but cannot be
// moved back stays aside too; the log says which. Before, the user's theme stayed aside for good
// and every start used the defaults; a copy that could not be moved back was not logged.
TEST (ThemeEditor, AThemeFileKeptAsideIsTakenBackWhenItsPlaceIsEmptyAndItReads)
{
    testhelpers::ScopedTempHome home;
    const auto file = qs::ThemeManager::getDefaultThemeFile();
    const auto copy = [&file] (const char* suffix) { return file.getSiblingFile (file.getFileName() + ".refused" + suffix); };

    struct Row
    {
        const char* name;
        const char* place; // null: nothing there
        std::vector<std::pair<const char*, const char*>> copies; // suffix and text, oldest first
        juce::uint32 fill; // the fill colour read
        const char* takenBack; // null: none
        const char* unreadable = nullptr; // the suffix of a copy every read of which fails (an I/O error)
        bool renamesFail = false;
        const char* logged = ""; // what the log says after "... the copy kept aside as <copy -2>"
    };
    const Row rows[] = {
        { "the newest copy that reads", nullptr,
          { { "", "{\"fillColour\": \"ff111111\"}" }, { "-2", "{\"fillColour\": \"ff222222\"}" }, { "-3", "fillColour = ff333333" } }, 0xff222222, "-2",
          nullptr, false, " reads now and is back in its place." },
        { "no copy reads", nullptr, { { "", "fillColour = ff333333" } }, 0xff010203, nullptr },
        { "a file in its place", "{\"fillColour\": \"ff444444\"}", { { "", "{\"fillColour\": \"ff111111\"}" } }, 0xff444444, nullptr },
        { "none over a newer copy that cannot be read now", nullptr,
          { { "", "{\"fillColour\": \"ff111111\"}" }, { "-2", "{\"fillColour\": \"ff222222\"}" } }, 0xff010203, nullptr, "-2", false,
          " cannot be read (Input/output error); the default theme is used, and the next start takes the copy back if it reads then." },
        { "a copy that reads but cannot be moved back", nullptr,
          { { "", "fillColour = ff333333" }, { "-2", "{\"fillColour\": \"ff222222\"}" } }, 0xff010203, nullptr, nullptr, true,
          " reads now but could not be moved back into its place (Input/output error); the default theme is used, and the next start tries again." },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        if (r.place != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (r.place));
        }
        int hoursOld = (int) r.copies.size();
        for (const auto& [suffix, text] : r.copies)
        {
            ASSERT_TRUE (copy (suffix).replaceWithText (text));
            ASSERT_TRUE (copy (suffix).setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (hoursOld--)));
        }

        qs::ThemeManager theme;
        testsupport::editTheme (theme, [] (auto& t) { t.fillColour = juce::Colour (0xff010203); });
        testsupport::ScopedLogCapture log;
        {
            std::optional<testsupport::ScopedCallsOn> failing;
            std::optional<testsupport::ScopedCallHook> unmovable;
            if (r.unreadable != nullptr)
                failing.emplace (copy (r.unreadable).getFullPathName().toStdString(), std::vector<testsupport::Call> { testsupport::Call::read },
                                 [] (const testsupport::CallSeen&, int) { return EIO; });
            if (r.renamesFail)
                unmovable.emplace (testsupport::Call::rename, [] (const testsupport::CallSeen&) { return EIO; });
            theme.loadTheme();
        }

        EXPECT_EQ (theme.colours().fillColour, juce::Colour (r.fill));
        EXPECT_EQ (log.text(), juce::String (r.logged).isEmpty() ? juce::String()
                                                                 : "tolvesca2: the theme file " + file.getFullPathName() + " was missing; the copy kept aside as "
                                                                       + copy ("-2").getFullPathName() + r.logged);
        for (const auto& [suffix, text] : r.copies)
        {
            const bool taken = r.takenBack != nullptr && juce::String (suffix) == r.takenBack;
            EXPECT_EQ (copy (suffix).exists(), ! taken) << suffix;
            if (taken)
            {
                EXPECT_EQ (file.loadFileAsString(), text);
            }
        }
        EXPECT_EQ (file.exists(), r.place != nullptr || r.takenBack != nullptr);
    }
}

// A theme file kept aside is there to be taken back only until the user chooses otherwise in its
// place: a theme stored there (Store, or Save As onto the file) or Del renames the copies set aside
// before it to ".refused"'s sibling ".retired" (kept, the log saying so), and the next start uses
// what the user chose: the stored theme, or the defaults after Del, as Del's question promises.
// What writes nothing there (Init, Load, Save As elsewhere) leaves the copy to be taken back, and so
// is a copy set aside after the last choice. Before, the start after Del took back the old copy.
TEST (ThemeEditor, AThemeFileKeptAsideIsNotTakenBackOverALaterStoreOrDelete)
{
    testhelpers::ScopedTempHome home;
    qs::ThemeManager::getInstance(); // the process's record, which reads its file once, before the rows' files are there
    const auto file = qs::ThemeManager::getDefaultThemeFile();
    const auto copy = [&file] (const char* suffix) { return file.getSiblingFile (file.getFileName() + suffix); };
    const juce::String kept = "{\"fillColour\": \"ff222222\"}";
    const auto stored = juce::Colour (0xff654321);

    const auto store = [] (Rig& rig) { rig.editor->storeButton.triggerClick(); };
    const auto del = [] (Rig& rig) {
        rig.nextAnswer = 1;
        rig.editor->deleteButton.triggerClick();
    };
    const auto saveAs = [] (const juce::File& chosen) {
        return [chosen] (Rig& rig) {
            rig.nextChoice = chosen;
            rig.editor->saveAsButton.triggerClick();
        };
    };

    struct Row
    {
        const char* name;
        std::vector<std::function<void (Rig&)>> choices;
        juce::Colour fill; // what the next start shows
        const char* keptAs; // where the old copy is then: ".refused", ".retired", or null for back in its place
    };
    const Row rows[] = {
        { "Store, then Del", { store, del }, qs::ThemeManager::defaultFillColour, ".retired" },
        { "Del", { del }, qs::ThemeManager::defaultFillColour, ".retired" },
        { "Store", { store }, stored, ".retired" },
        { "Store, then the file deleted by hand", { store, [&file] (Rig&) { file.deleteFile(); } }, qs::ThemeManager::defaultFillColour, ".retired" },
        { "Save As onto the theme file, then Del", { saveAs (file), del }, qs::ThemeManager::defaultFillColour, ".retired" },
        { "Init, Load, Save As elsewhere",
          { [] (Rig& rig) { rig.editor->initButton.triggerClick(); },
            [] (Rig& rig) {
                rig.nextChoice = rig.folder.getChildFile ("blue.thm");
                rig.nextChoice.replaceWithText ("{\"fillColour\": \"ff0000ff\"}");
                rig.editor->loadButton.triggerClick();
            },
            [saveAs] (Rig& rig) { saveAs (rig.folder.getChildFile ("mine.thm")) (rig); } },
          juce::Colour (0xff222222), nullptr },
        { "Store, then the stored file set aside at a later start",
          { store,
            [&file] (Rig&) {
                juce::String error;
                EXPECT_EQ (qs::core::DocumentLimits::setAside (file, error), file.getSiblingFile (file.getFileName() + ".refused")) << error;
            } },
          stored, ".retired" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (copy (".refused").replaceWithText (kept));
        ASSERT_TRUE (copy (".refused").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));

        testsupport::ScopedLogCapture log;
        {
            Rig rig;
            testsupport::editTheme (qs::ThemeManager::getInstance(), [&] (auto& t) { t.fillColour = stored; });
            for (const auto& choose : r.choices)
            {
                choose (rig);
                pumpMessages (5);
            }
            if (file.exists())
            {
                ASSERT_TRUE (file.moveFileTo (copy (".kept-by-test"))); // the rig deletes the file as it ends
            }
        }
        if (copy (".kept-by-test").exists())
        {
            ASSERT_TRUE (copy (".kept-by-test").moveFileTo (file));
        }

        qs::ThemeManager next;
        next.loadTheme();
        EXPECT_EQ (next.colours().fillColour, r.fill);

        for (const auto* suffix : { ".refused", ".retired" })
        {
            const bool there = r.keptAs != nullptr && juce::String (suffix) == r.keptAs;
            EXPECT_EQ (copy (suffix).existsAsFile(), there) << suffix;
            if (there)
            {
                EXPECT_EQ (copy (suffix).loadFileAsString(), kept) << suffix;
            }
        }
        if (r.keptAs == nullptr)
        {
            EXPECT_EQ (file.loadFileAsString(), kept) << "taken back";
        }
        EXPECT_EQ (log.text().contains ("; the copy kept aside as " + copy (".refused").getFullPathName() + " is kept as " + copy (".retired").getFullPathName()
                                        + ", which no start takes back."),
                   r.keptAs != nullptr)
            << log.text();
    }
}

// A theme file the user may not write (an own file of mode 444, another user's, one it cannot even
// read) is not written by Store or Save As (after its question): "Save Failed" says the file is
// read-only, and the file keeps its bytes and its mode. A link stays a link: Store writes the file
// it leads to.
TEST (ThemeEditor, StoreAndSaveAsLeaveAFileTheUserMayNotWrite)
{
    testhelpers::ScopedTempHome home;
    Rig rig;
    const auto user = testsupport::lockedOutUser();
    const auto stored = qs::ThemeManager::getDefaultThemeFile();
    ASSERT_TRUE (stored.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (testsupport::giveTo (user, stored.getParentDirectory()));
    ASSERT_TRUE (testsupport::giveTo (user, rig.folder));
    testsupport::editTheme (qs::ThemeManager::getInstance(), [] (auto& t) { t.fillColour = juce::Colour (0xff0a0b0c); });

    struct Row
    {
        const char* name;
        bool store; // else Save As, typed without the extension (so the editor asks)
        mode_t mode;
        bool otherUsers; // owned by someone other than the writer (root's file, written as another user)
    };
    const Row rows[] = {
        { "Store over an own file of mode 444", true, 0444, false },
        { "Save As over an own file of mode 444", false, 0444, false },
        { "Store over another user's file", true, 0644, true },
        { "Save As over another user's file it cannot read", false, 0, true },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        if (r.otherUsers && ! user.isOther && r.mode != 0)
            continue; // no other user to own it

        const auto target = r.store ? stored : rig.folder.getChildFile ("other.thm");
        ::unlink (target.getFullPathName().toRawUTF8());
        ASSERT_TRUE (target.replaceWithText ("{\"fillColour\": \"ff445566\"}"));
        ASSERT_TRUE (r.otherUsers || testsupport::giveTo (user, target));
        ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), r.mode), 0);
        const auto before = testsupport::contentsAt (target);
        rig.questions.clear();
        rig.nextChoice = rig.folder.getChildFile ("other");
        rig.nextAnswer = 1;

        {
            testsupport::ScopedFileAccessAs as (user);
            ASSERT_TRUE (as.isActive());
            (r.store ? rig.editor->storeButton : rig.editor->saveAsButton).triggerClick();
            pumpMessages (5);
        }

        ASSERT_FALSE (rig.questions.empty());
        EXPECT_EQ (rig.questions.back().getTitle() + ": " + rig.questions.back().getMessage(), "Save Failed: Could not save theme: the file is read-only.");
        EXPECT_EQ (rig.questions.size(), r.store ? 1u : 2u);
        EXPECT_TRUE (testsupport::contentsAt (target) == before);
        struct stat info {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, r.mode);
        ::chmod (target.getFullPathName().toRawUTF8(), 0644);
    }

    // Through a link: the link stays, the file it leads to takes the theme.
    const auto linked = rig.folder.getChildFile ("linked.thm");
    ASSERT_TRUE (linked.replaceWithText ("{}"));
    ::unlink (stored.getFullPathName().toRawUTF8());
    ASSERT_TRUE (linked.createSymbolicLink (stored, false));
    rig.questions.clear();
    rig.editor->storeButton.triggerClick();
    pumpMessages (5);
    EXPECT_TRUE (rig.questions.empty());
    EXPECT_TRUE (stored.isSymbolicLink());
    EXPECT_EQ (linked.loadFileAsString(), qs::ThemeManager::getInstance().toJsonText());
}

// Store and Save As say why a save failed where the program knows (a read-only folder or file
// system, a link that leads nowhere or loops, a file of two names); what is there stays.
TEST (ThemeEditor, StoreAndSaveAsSayWhyASaveFailed)
{
    testhelpers::ScopedTempHome home;
    Rig rig;
    const auto stored = qs::ThemeManager::getDefaultThemeFile();
    ASSERT_TRUE (stored.getParentDirectory().createDirectory().wasOk());
    rig.nextAnswer = 1; // a file that is there is asked about first: replace it

    for (const bool store : { true, false })
        for (const auto kind : testsupport::everyUnwritable)
        {
            SCOPED_TRACE (juce::String (store ? "Store, " : "Save As, ") + testsupport::nameOf (kind));
            const auto target = store ? stored : rig.folder.getChildFile ("other.thm");
            ::unlink (target.getFullPathName().toRawUTF8());
            testsupport::otherNameOf (target).deleteFile();
            rig.questions.clear();
            rig.nextChoice = target;
            juce::MemoryBlock before;
            {
                testsupport::ScopedUnwritable unwritable (kind, target);
                if (unwritable.isUnavailable())
                    continue; // no right to mount a read-only file system here
                ASSERT_TRUE (unwritable.isActive());
                before = testsupport::contentsAt (target);
                (store ? rig.editor->storeButton : rig.editor->saveAsButton).triggerClick();
                pumpMessages (5);
            }

            std::vector<juce::String> shown;
            for (const auto& q : rig.questions)
                if (q.getTitle() != "File already exists")
                    shown.push_back (q.getTitle() + ": " + q.getMessage());
            EXPECT_EQ (shown, (std::vector<juce::String> { "Save Failed: Could not save theme: " + testsupport::reasonFor (kind) + "." }));
            EXPECT_TRUE (testsupport::contentsAt (target) == before);
        }
}

// Del where the theme file cannot be deleted (a folder the user may not write, a read-only file
// system) says why, as Store does, and leaves everything as it was: the file, the theme shown and
// the copy set aside beside it, which the next start may still take back. Where it can, the file
// goes, the defaults are shown and the copy is retired. Before, Del said nothing, showed the
// defaults and logged that the file "was deleted", retiring the copy, and the next start showed
// the stored theme again.
TEST (ThemeEditor, DelThatCannotDeleteTheFileSaysWhyAndChangesNothing)
{
    testhelpers::ScopedTempHome home;
    Rig rig;
    const auto file = qs::ThemeManager::getDefaultThemeFile();
    const auto copy = [&file] (const char* suffix) { return file.getSiblingFile (file.getFileName() + suffix); };
    const auto user = testsupport::lockedOutUser();
    const auto shown = juce::Colour (0xff0a0b0c);

    struct Row
    {
        const char* name;
        std::optional<testsupport::Unwritable> kind; // none: a folder the user may write
    };
    const Row rows[] = {
        { "a read-only folder", testsupport::Unwritable::readOnlyFolder },
        { "a read-only file system", testsupport::Unwritable::readOnlyFileSystem },
        { "a folder the user may write", std::nullopt },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        file.getParentDirectory().deleteRecursively();
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (testsupport::giveTo (user, file.getParentDirectory()));
        ASSERT_TRUE (file.replaceWithText ("{\"fillColour\": \"ff0a0b0c\"}"));
        ASSERT_TRUE (copy (".refused").replaceWithText ("{\"fillColour\": \"ff222222\"}"));
        testsupport::editTheme (qs::ThemeManager::getInstance(), [&] (auto& t) { t.fillColour = shown; });
        const auto before = testsupport::contentsAt (file);
        const auto rowBefore = rig.editor->fillRow->colour;
        rig.questions.clear();
        rig.nextAnswer = 1;

        testsupport::ScopedLogCapture log;
        {
            std::optional<testsupport::ScopedUnwritable> unwritable;
            if (r.kind.has_value())
            {
                unwritable.emplace (*r.kind, file);
                if (unwritable->isUnavailable())
                    continue; // no right to mount a read-only file system here
                ASSERT_TRUE (unwritable->isActive());
            }
            rig.editor->deleteButton.triggerClick();
            pumpMessages (5);
        }

        std::vector<juce::String> asked;
        for (const auto& q : rig.questions)
            asked.push_back (q.getTitle() + ": " + q.getMessage().upToFirstOccurrenceOf ("\n", false, false));
        if (r.kind.has_value())
        {
            EXPECT_EQ (asked, (std::vector<juce::String> { "Delete Theme: Are you sure you want to delete the theme file?",
                                                          "Delete Failed: Could not delete the theme file: " + testsupport::reasonFor (*r.kind) + "." }));
            EXPECT_EQ (rig.questions.back().getIconType(), juce::MessageBoxIconType::WarningIcon);
            EXPECT_TRUE (testsupport::contentsAt (file) == before) << "the file stays";
            EXPECT_EQ (qs::ThemeManager::getInstance().colours().fillColour, shown) << "and so does the theme shown";
            EXPECT_EQ (rig.editor->fillRow->colour, rowBefore) << "the editor's rows are not reset";
            EXPECT_TRUE (copy (".refused").existsAsFile()) << "the copy set aside is not retired";
            EXPECT_FALSE (copy (".retired").exists());
            EXPECT_FALSE (log.text().contains ("deleted")) << log.text();
        }
        else
        {
            EXPECT_EQ (asked, (std::vector<juce::String> { "Delete Theme: Are you sure you want to delete the theme file?" }));
            EXPECT_FALSE (file.exists());
            EXPECT_EQ (qs::ThemeManager::getInstance().colours().fillColour, qs::ThemeManager::defaultFillColour);
            EXPECT_TRUE (copy (".retired").existsAsFile());
            EXPECT_TRUE (log.text().contains ("was deleted; the copy kept aside as " + copy (".refused").getFullPathName())) << log.text();
        }
    }
}

TEST (ThemeEditor, InvertTwiceIsIdentityAndRandomIsOpaqueForIncludedRowsOnly)
{
    Rig rig;
    auto& theme = qs::ThemeManager::getInstance();
    testsupport::editTheme (theme, [&] (auto& t) { t.graphGridColour = juce::Colour (0x40a1b2c3); });
    rig.editor->loadFromTheme();
    const auto before = theme.toJsonText();

    rig.editor->invertAllButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (theme.colours().graphGridColour, juce::Colour (0x405e4d3c));
    rig.editor->invertAllButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (theme.toJsonText(), before);

    // Exclude two rows with a right press; alphas and switches stay as they are.
    testsupport::editTheme (theme, [] (auto& t) {
        t.disabledOverlayAlpha = 0.25f;
        t.disabledOverlayDither = true;
    });
    rig.editor->loadFromTheme();
    for (auto* row : { rig.editor->textRow.get(), rig.editor->graphGridRow.get() })
    {
        row->mouseDown (testhelpers::mouseEventOn (*row, { 200.0f, 10.0f }, testhelpers::rightButton()));
        EXPECT_FALSE (row->includeInRandomize);
    }
    const auto text = theme.colours().textColour, grid = theme.colours().graphGridColour;
    const int repaintsBefore = rig.repaints;
    rig.editor->randomizeButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (theme.colours().textColour, text);
    EXPECT_EQ (theme.colours().graphGridColour, grid);
    EXPECT_TRUE (theme.colours().fillColour.isOpaque());
    EXPECT_TRUE (theme.colours().tabBackgroundColour.isOpaque());
    EXPECT_EQ (rig.editor->fillRow->colour, theme.colours().fillColour);
    EXPECT_EQ (rig.lf.fillColour, theme.colours().fillColour);
    EXPECT_EQ (theme.colours().disabledOverlayAlpha, 0.25f);
    EXPECT_TRUE (theme.colours().disabledOverlayDither);
    EXPECT_EQ (theme.colours().graphGridAlpha, TestAccess::defaultGraphGridAlpha());
    EXPECT_TRUE (theme.colours().visualizerOutline);
    EXPECT_EQ (rig.repaints, repaintsBefore + 1);
}

TEST (ThemeEditor, ColourRowLayoutSwatchAndActions)
{
    qsCustomLookAndFeel lf;
    ColourRow row ("Fill", juce::Colour (0xff7f0000), lf.textColour, &lf);
    row.setSize (410, 26);

    struct Case
    {
        bool included;
        juce::Rectangle<int> label, swatch, pick;
    };
    for (const auto c : { Case { true, { 95, 3, 120, 23 }, { 217, 5, 153, 19 }, { 374, 5, 34, 19 } },
                          Case { false, { 92, 0, 120, 26 }, { 214, 2, 156, 22 }, { 374, 2, 34, 22 } } })
    {
        row.includeInRandomize = c.included;
        row.resized();
        EXPECT_EQ (row.randomButton.getBounds(), juce::Rectangle<int> (1, 1, 22, 24));
        EXPECT_EQ (row.resetButton.getBounds(), juce::Rectangle<int> (27, 1, 22, 24));
        EXPECT_EQ (row.invertButton.getBounds(), juce::Rectangle<int> (53, 1, 36, 24));
        EXPECT_EQ (row.label.getBounds(), c.label);
        EXPECT_EQ (row.colourButton.getBounds(), c.swatch);
        EXPECT_EQ (row.pickButton.getBounds(), c.pick);
    }

    // Swatch caption: white up to a largest channel of 127, black from 128; never alpha.
    EXPECT_EQ (row.colourButton.findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_EQ (row.colourButton.getButtonText(), "7F0000");
    row.colour = juce::Colour (0x40800000);
    row.updateButtonColour();
    EXPECT_EQ (row.colourButton.findColour (juce::TextButton::textColourOffId), juce::Colours::black);
    EXPECT_EQ (row.colourButton.getButtonText(), "800000");

    std::vector<juce::Colour> reported;
    row.onColourChanged = [&reported] (juce::Colour c) { reported.push_back (c); };
    row.invertButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (row.colour, juce::Colour (0x407fffff));
    row.resetButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (row.colour, juce::Colour (0xff7f0000));
    row.randomButton.triggerClick();
    pumpMessages (5);
    EXPECT_TRUE (row.colour.isOpaque());
    EXPECT_EQ (reported.size(), 3u);
    row.pickButton.triggerClick();
    pumpMessages (5);
    EXPECT_EQ (reported.size(), 3u) << "no screen picker on this platform";
}

TEST (ThemeEditor, HexEntryInThePopup)
{
    qsCustomLookAndFeel lf;
    juce::Component top;
    top.setSize (800, 600);
    ColourRow row ("Fill", juce::Colour (0xff102030), lf.textColour, &lf);
    top.addAndMakeVisible (row);
    row.setBounds (0, 0, 410, 26);
    ColourSelectorPanel* popup = nullptr;
    row.launchBox = [&popup] (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, juce::Component* parent) -> juce::CallOutBox& {
        popup = dynamic_cast<ColourSelectorPanel*> (content.get());
        return testsupport::TestCallOutBox::launch (std::move (content), area, *parent);
    };
    row.colourButton.triggerClick();
    pumpMessages (5);
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getWidth(), 300);
    EXPECT_EQ (popup->getHeight(), 440);
    EXPECT_EQ (popup->hexEditor.getText(), "FF102030");
    EXPECT_EQ (popup->colourSelector->getBounds(), juce::Rectangle<int> (5, 63, 290, 342));
    EXPECT_EQ (popup->hexEditor.getBounds(), juce::Rectangle<int> (50, 409, 245, 26));

    struct Case
    {
        const char* typed;
        juce::uint32 expected;
    };
    const Case cases[] = { { " #a1b2c3 ", 0xffa1b2c3 }, { "a1b2c3d", 0xffa1b2c3 }, { "80102030", 0x80102030 }, { "#12345", 0x80102030 } };
    for (const auto& c : cases)
    {
        popup->hexEditor.setText (c.typed, false);
        popup->textEditorReturnKeyPressed (popup->hexEditor);
        EXPECT_EQ (popup->currentColour.getARGB(), c.expected) << c.typed;
        EXPECT_EQ (row.colour.getARGB(), c.expected) << c.typed;
        EXPECT_EQ (popup->hexEditor.getText(), juce::String::toHexString ((int) c.expected).toUpperCase()) << c.typed;
    }
    EXPECT_TRUE (popup->colourSelector->getCurrentColour().isOpaque()) << "the selector itself shows it opaque";

    // The row's destructor deletes the box it still refers to, with the pop-up, at once.
    ASSERT_NE (row.selectorBox, nullptr);
    const juce::Component::SafePointer<juce::CallOutBox> box (row.selectorBox);
    const juce::Component::SafePointer<ColourSelectorPanel> shown (popup);
    top.removeChildComponent (&row);
    {
        ColourRow doomed ("x", juce::Colours::red, lf.textColour, &lf);
        doomed.selectorBox = box;
    }
    EXPECT_EQ (box, nullptr);
    EXPECT_EQ (shown, nullptr);
}
