/*
 * Lets the user change the process-wide theme record held by ThemeManager, one row per value, and
 * store, load, delete, randomise, invert or reset it. A change in a row runs editTheme, which
 * edits a copy of the record, hands it back through setColours and refreshes the look-and-feel; in
 * the other direction loadFromTheme puts the record's values on the rows after a reset or a load.
 * Two lists keep rows and record in step: one pairs the colour rows with their fields, the other
 * gives the order on screen. Dialog answers arrive later, so the callbacks that act on the editor
 * hold a SafePointer and test it first.
 */
#include "ThemeEditorComponent.h"

#include <cmath>
#include <iterator>

#include "ThemeManager.h"
#include "core/SafeFileWriter.h"
#include "core/SettingsManager.h"

namespace qs::gui
{

ThemeEditorComponent::ThemeEditorComponent (qsCustomLookAndFeel& lf) : lookAndFeel (lf)
{
    // The chooser is kept in a member because launchAsync returns at once: a local one would be
    // destroyed before the user picked anything. A later call replaces the earlier chooser.
    // Cancelling reports an empty File, which the callers test for.
    chooseFile = [this] (const juce::String& title, const juce::File& start, bool save, std::function<void (const juce::File&)> done) {
        fileChooser = std::make_unique<juce::FileChooser> (title, start, "*.thm", true);
        fileChooser->launchAsync (chooserFlags (save), [done] (const juce::FileChooser& chooser) { done (chooser.getResult()); });
    };
    askUser = [this] (const juce::MessageBoxOptions& options, std::function<void (int)> done) { alerts.show (options, std::move (done)); };

    // The false leaves ownership of the content with this class, where it is a plain member that
    // the viewport must not delete.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    // This reference is read only while the constructor runs. The callbacks built below capture
    // the editor and a member pointer instead, so a later edit always starts from the record as it
    // is then.
    const auto& theme = ThemeManager::getInstance().colours();
    // The member pointer is used twice: to read the row's starting colour now, and to pick the
    // field to write when the user changes it. One helper so serves every colour field without a
    // setter of its own.
    const auto colourRow = [this, &theme] (std::unique_ptr<ColourRow>& row, const char* caption, juce::Colour T::*field) {
        setupColourRow (row, caption, theme.*field, [this, field] (juce::Colour c) { editTheme ([&] (T& t) { t.*field = c; }); });
    };
    const auto sliderRow = [this, &theme] (std::unique_ptr<SliderRow>& row, const char* caption, float T::*field) {
        row = std::make_unique<SliderRow> (caption, theme.*field, 0.0f, 1.0f, lookAndFeel.textColour);
        row->onValueChanged = [this, field] (float v) { editTheme ([&] (T& t) { t.*field = v; }); };
        content.addAndMakeVisible (*row);
    };
    // The starting state is set without notification, so building the editor is not taken for an
    // edit. On a click the button has already flipped when onClick runs, so its state is the new
    // value.
    const auto toggle = [this, &theme] (juce::ToggleButton& button, bool T::*field) {
        button.setToggleState (theme.*field, juce::dontSendNotification);
        button.onClick = [this, &button, field] { editTheme ([&] (T& t) { t.*field = button.getToggleState(); }); };
        content.addAndMakeVisible (button);
    };

    // The positions on screen do not come from this order but from rowsInDisplayOrder. A new
    // colour row has to be added here, there and in colourRowsInRecordOrder.
    colourRow (backgroundRow, "Background", &T::backgroundColour);
    colourRow (fillRow, "Fill (Accent)", &T::fillColour);
    colourRow (sliderTrackRow, "Slider Track", &T::sliderTrackColour);
    colourRow (buttonTrackRow, "Button Track", &T::buttonTrackColour);
    colourRow (randomizableRow, "Randomizable", &T::randomizableColour);
    colourRow (textRow, "Text", &T::textColour);
    colourRow (outlineRow, "Outline", &T::outlineColour);
    colourRow (groupTitleBarRow, "Group Title Bar", &T::groupTitleBarColour);
    colourRow (groupTitleBarTextRow, "Group Title Text", &T::groupTitleBarTextColour);
    colourRow (groupBkgRow, "Group Background", &T::groupBkgColour);
    colourRow (buttonTextRow, "Button Text", &T::buttonTextColour);
    colourRow (lowFillRow, "Low Fill", &T::lowFillColour);
    colourRow (highFillRow, "High Fill", &T::highFillColour);
    colourRow (modulationRow, "Modulation", &T::modulationColour);
    colourRow (meterBkgRow, "Meter Bkg", &T::meterBkgColour);
    colourRow (disabledOverlayRow, "Disabled Overlay", &T::disabledOverlayColour);
    sliderRow (disabledOverlayAlphaRow, "Disabled Alpha", &T::disabledOverlayAlpha);
    toggle (ditherToggle, &T::disabledOverlayDither);
    colourRow (parameterArtRow, "Parameter Art", &T::parameterArtColour);
    colourRow (graphBackgroundRow, "Graph Background", &T::graphBackgroundColour);
    colourRow (graphLineRow, "Graph Line", &T::graphLineColour);
    colourRow (graphGridRow, "Graph Grid", &T::graphGridColour);
    sliderRow (graphGridAlphaRow, "Graph Grid Alpha", &T::graphGridAlpha);
    colourRow (visualizerLeftRow, "Visualizer Left", &T::visualizerLeftColour);
    colourRow (visualizerRightRow, "Visualizer Right", &T::visualizerRightColour);
    colourRow (visualizerBackgroundRow, "Visualizer Bkg", &T::visualizerBackgroundColour);
    toggle (visualizerOutlineToggle, &T::visualizerOutline);
    colourRow (tabBackgroundRow, "Tab Background", &T::tabBackgroundColour);

    storeButton.onClick = [this] { storeTheme(); };
    initButton.onClick = [this] { resetToDefaults(); };
    randomizeButton.onClick = [this] { randomizeThemeColours(); };
    invertAllButton.onClick = [this] { invertAllColours(); };
    deleteButton.onClick = [this] { deleteTheme(); };
    saveAsButton.onClick = [this] { saveThemeAs(); };
    loadButton.onClick = [this] { loadThemeFromChosenFile(); };
    folderButton.onClick = [this] { revealThemeFolder(); };
    // The buttons are children of the editor itself, not of the scrolled content, so they stay in
    // place while the rows scroll.
    for (auto* b : { &storeButton, &initButton, &randomizeButton, &invertAllButton, &deleteButton, &saveAsButton, &loadButton, &folderButton })
        addAndMakeVisible (*b);
}

ThemeEditorComponent::~ThemeEditorComponent()
{
    // The content is declared after the viewport and is therefore destroyed before it. Detaching
    // it first means the viewport no longer refers to it by then.
    viewport.setViewedComponent (nullptr, false);
}

void ThemeEditorComponent::setupColourRow (std::unique_ptr<ColourRow>& row, const juce::String& name, juce::Colour colour,
                                           std::function<void (juce::Colour)> setter)
{
    // The unique_ptr owns the row and the content merely shows it. Assigning a new row destroys
    // the one held before, so raw row pointers must not be kept across a call.
    row = std::make_unique<ColourRow> (name, colour, lookAndFeel.textColour, &lookAndFeel);
    row->onColourChanged = std::move (setter);
    content.addAndMakeVisible (*row);
}

// Loading, randomising, inverting and recolouring the labels all loop over this list, so a colour
// row left out of it would be missed by each of them. The pointers are null until the constructor
// has built the rows. Graph Line stands right after High Fill here, though it is displayed further
// down.
std::vector<std::pair<ColourRow*, juce::Colour ThemeManager::Colours::*>> ThemeEditorComponent::colourRowsInRecordOrder()
{
    return { { backgroundRow.get(), &T::backgroundColour },
             { fillRow.get(), &T::fillColour },
             { sliderTrackRow.get(), &T::sliderTrackColour },
             { buttonTrackRow.get(), &T::buttonTrackColour },
             { randomizableRow.get(), &T::randomizableColour },
             { textRow.get(), &T::textColour },
             { outlineRow.get(), &T::outlineColour },
             { groupTitleBarRow.get(), &T::groupTitleBarColour },
             { groupTitleBarTextRow.get(), &T::groupTitleBarTextColour },
             { groupBkgRow.get(), &T::groupBkgColour },
             { buttonTextRow.get(), &T::buttonTextColour },
             { lowFillRow.get(), &T::lowFillColour },
             { highFillRow.get(), &T::highFillColour },
             { graphLineRow.get(), &T::graphLineColour },
             { modulationRow.get(), &T::modulationColour },
             { meterBkgRow.get(), &T::meterBkgColour },
             { disabledOverlayRow.get(), &T::disabledOverlayColour },
             { parameterArtRow.get(), &T::parameterArtColour },
             { graphBackgroundRow.get(), &T::graphBackgroundColour },
             { graphGridRow.get(), &T::graphGridColour },
             { visualizerLeftRow.get(), &T::visualizerLeftColour },
             { visualizerRightRow.get(), &T::visualizerRightColour },
             { visualizerBackgroundRow.get(), &T::visualizerBackgroundColour },
             { tabBackgroundRow.get(), &T::tabBackgroundColour } };
}

// An entry's index decides its height in resized, so moving an entry moves the row on screen. The
// dither toggle is left out because it shares the line of the Disabled Alpha slider and is placed
// along with it.
std::vector<juce::Component*> ThemeEditorComponent::rowsInDisplayOrder()
{
    return { backgroundRow.get(), fillRow.get(), sliderTrackRow.get(), buttonTrackRow.get(), randomizableRow.get(), textRow.get(),
             outlineRow.get(), groupTitleBarRow.get(), groupTitleBarTextRow.get(), groupBkgRow.get(), buttonTextRow.get(),
             lowFillRow.get(), highFillRow.get(), modulationRow.get(), meterBkgRow.get(), disabledOverlayRow.get(),
             disabledOverlayAlphaRow.get(), parameterArtRow.get(), graphBackgroundRow.get(), graphLineRow.get(), graphGridRow.get(),
             graphGridAlphaRow.get(), visualizerLeftRow.get(), visualizerRightRow.get(), visualizerBackgroundRow.get(),
             &visualizerOutlineToggle, tabBackgroundRow.get() };
}

void ThemeEditorComponent::applyToThemeAndLookAndFeel()
{
    // This comes first because the label colours below are read back from the look-and-feel. In
    // the other order the labels would take the text colour from before the edit.
    lookAndFeel.applyTheme();
    for (auto& [row, field] : colourRowsInRecordOrder())
        row->label.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    // The two slider rows are not in the colour list, so their labels are recoloured separately.
    for (auto* row : { disabledOverlayAlphaRow.get(), graphGridAlphaRow.get() })
        row->label.setColour (juce::Label::textColourId, lookAndFeel.textColour);
    repaint();
    if (onRepaintRequested)
        onRepaintRequested();
}

void ThemeEditorComponent::editTheme (const std::function<void (T&)>& edit)
{
    // This is a copy, so the edit can change several fields and the manager receives them together
    // in one setColours call. Fields the edit leaves alone keep their current values.
    auto changed = ThemeManager::getInstance().colours();
    edit (changed);
    ThemeManager::getInstance().setColours (changed);
    applyToThemeAndLookAndFeel();
}

void ThemeEditorComponent::loadFromTheme()
{
    const auto& t = ThemeManager::getInstance().colours();
    for (auto& [row, field] : colourRowsInRecordOrder())
    {
        // The row is written directly and its onColourChanged is not called here: the value came
        // from the record and needs no writing back.
        row->colour = t.*field;
        row->updateButtonColour();
    }
    for (auto [row, value] : { std::pair { disabledOverlayAlphaRow.get(), t.disabledOverlayAlpha },
                               std::pair { graphGridAlphaRow.get(), t.graphGridAlpha } })
    {
        // The row holds its value beside the slider's own, so both are set. Without
        // dontSendNotification, showing the record could come back as an edit of it.
        row->value = value;
        row->slider.setValue (value, juce::dontSendNotification);
    }
    ditherToggle.setToggleState (t.disabledOverlayDither, juce::dontSendNotification);
    visualizerOutlineToggle.setToggleState (t.visualizerOutline, juce::dontSendNotification);
}

juce::Colour ThemeEditorComponent::getRandomColour()
{
    return ColourRow::randomOpaqueColour();
}

void ThemeEditorComponent::randomizeThemeColours()
{
    // The whole draw is one edit: the record is set and the look-and-feel refreshed once, not once
    // per row. Alphas and toggles keep their values.
    editTheme ([this] (T& t) {
        for (auto& [row, field] : colourRowsInRecordOrder())
        {
            // A row the user has excluded keeps both its shown colour and its record field.
            if (! row->includeInRandomize)
                continue;
            row->colour = getRandomColour();
            row->updateButtonColour();
            t.*field = row->colour;
        }
    });
}

void ThemeEditorComponent::invertAllColours()
{
    editTheme ([this] (T& t) {
        for (auto& [row, field] : colourRowsInRecordOrder())
        {
            // The inversion starts from the colour the row shows, so the rows must match the
            // record beforehand. Unlike randomising, it takes no notice of includeInRandomize.
            row->colour = ColourRow::invertedColour (row->colour);
            row->updateButtonColour();
            t.*field = row->colour;
        }
    });
}

void ThemeEditorComponent::resetToDefaults()
{
    // The manager changes the record itself, so editTheme is not used. The rows and then the
    // look-and-feel are brought up to date from the new record.
    ThemeManager::getInstance().resetToDefaults();
    loadFromTheme();
    applyToThemeAndLookAndFeel();
}

//==============================================================================
void ThemeEditorComponent::storeTheme()
{
    auto why = core::SafeFileWriter::Failure::none;
    if (! ThemeManager::getInstance().saveTheme (&why))
        reportSaveFailure (why);
}

// Writes without asking: saveThemeAs has already settled whether an existing file may be replaced.
void ThemeEditorComponent::writeThemeFile (const juce::File& file)
{
    auto why = core::SafeFileWriter::Failure::none;
    if (! ThemeManager::getInstance().saveThemeToFile (file, &why))
        reportSaveFailure (why);
}

void ThemeEditorComponent::reportSaveFailure (core::SafeFileWriter::Failure why)
{
    if (askUser)
        askUser (saveFailure (why), [] (int) {});
}

namespace
{
/** A failure told with a warning and its one "OK". */
juce::MessageBoxOptions failureBox (const juce::String& title, const juce::String& message)
{
    return juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon).withTitle (title).withMessage (message).withButton ("OK");
}
} // namespace

juce::MessageBoxOptions ThemeEditorComponent::saveFailure (core::SafeFileWriter::Failure why)
{
    return failureBox ("Save Failed", core::SafeFileWriter::saveFailureMessage ("theme", why));
}

juce::MessageBoxOptions ThemeEditorComponent::deleteFailure (core::SafeFileWriter::Failure why)
{
    // The reason is set between a colon and a full stop, so it has to come without its own
    // punctuation. With no reason known, the message is the plain sentence.
    const auto reason = core::SafeFileWriter::describe (why);
    return failureBox ("Delete Failed", reason.isEmpty() ? juce::String ("Could not delete the theme file.") : "Could not delete the theme file: " + reason + ".");
}

// The order of the buttons matters: "Delete" is added first and so answers 1, the one result
// deleteTheme acts on.
juce::MessageBoxOptions ThemeEditorComponent::deleteConfirmation()
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::QuestionIcon)
        .withTitle ("Delete Theme")
        .withMessage ("Are you sure you want to delete the theme file?\nThis will revert to defaults on next load.")
        .withButton ("Delete")
        .withButton ("Cancel");
}

// As in the delete question, the confirming button comes first, because saveThemeAs writes on
// result 1.
juce::MessageBoxOptions ThemeEditorComponent::overwriteConfirmation (const juce::File& file)
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::WarningIcon)
        .withTitle ("File already exists")
        .withMessage ("\"" + file.getFileName() + "\" already exists. Do you want to replace it?")
        .withButton ("Replace")
        .withButton ("Cancel");
}

void ThemeEditorComponent::deleteTheme()
{
    // The answer comes after this method has returned, and the editor may have been closed by
    // then. The pointer turns null in that case and the callback does nothing.
    juce::Component::SafePointer<ThemeEditorComponent> safe (this);
    askUser (deleteConfirmation(), [safe] (int result) {
        if (safe == nullptr || result != 1)
            return;
        // Where the file stays, so do the theme shown and the copies set aside: the user is told why.
        auto why = core::SafeFileWriter::Failure::none;
        if (! ThemeManager::deleteThemeFile (&why))
        {
            safe->askUser (deleteFailure (why), [] (int) {});
            return;
        }
        // The reset waits until the file is gone, so the defaults appear only after a successful
        // deletion.
        safe->resetToDefaults();
    });
}

juce::File ThemeEditorComponent::chooserStartFolder() const
{
    const auto& last = SettingsManager::getInstance().lastThemeDirectory;
    // The remembered folder may be unset, or may have been removed or be on a drive no longer
    // connected; the desktop is used then. The absolute-path test comes before a File is built,
    // since juce::File expects a full path.
    if (last.isNotEmpty() && juce::File::isAbsolutePath (last) && juce::File (last).isDirectory())
        return juce::File (last);
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

void ThemeEditorComponent::rememberFolder (const juce::File& chosen)
{
    // The choice is a file, so its parent is what gets remembered. This happens before the file is
    // read or written, so the folder is kept even if the load fails or the user declines to
    // replace. The setting is written only when it differs, but the callback is told each time.
    const auto folder = chosen.getParentDirectory().getFullPathName();
    auto& settings = SettingsManager::getInstance();
    if (folder != settings.lastThemeDirectory)
        settings.setLastThemeDirectory (folder);
    if (onThemeDirectoryChanged)
        onThemeDirectoryChanged (folder);
}

int ThemeEditorComponent::chooserFlags (bool save)
{
    // A save's chooser asks nothing about a file that is there: `saveThemeAs` asks through this
    // editor's boxes, which close with it.
    return (save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode) | juce::FileBrowserComponent::canSelectFiles;
}

juce::File ThemeEditorComponent::withThemeExtension (const juce::File& chosen)
{
    // The comparison ignores case, so "dark.THM" stays as it is. Otherwise whatever follows the
    // last dot is replaced: "dark" and "dark.txt" both become "dark.thm", and "v1.2" becomes
    // "v1.thm".
    return chosen.hasFileExtension (".thm") ? chosen : chosen.withFileExtension (".thm");
}

void ThemeEditorComponent::saveThemeAs()
{
    juce::Component::SafePointer<ThemeEditorComponent> safe (this);
    chooseFile ("Save Theme As...", chooserStartFolder(), true, [safe] (const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;
        safe->rememberFolder (chosen);
        // The extension is settled before the existence test, so typing "dark" asks about
        // "dark.thm", the file that would really be written.
        const auto file = withThemeExtension (chosen);

        // A file there already, named as typed or with the extension added or replaced, is
        // asked about here.
        if (file.exists())
        {
            safe->askUser (overwriteConfirmation (file), [safe, file] (int result) {
                // The editor is tested again because this is a second wait, during which it may
                // have closed. The file is captured by value for the same reason.
                if (result == 1 && safe != nullptr)
                    safe->writeThemeFile (file);
            });
            return;
        }
        safe->writeThemeFile (file);
    });
}

void ThemeEditorComponent::loadThemeFromChosenFile()
{
    juce::Component::SafePointer<ThemeEditorComponent> safe (this);
    chooseFile ("Load Theme...", chooserStartFolder(), false, [safe] (const juce::File& chosen) {
        if (safe == nullptr || chosen == juce::File())
            return;
        safe->rememberFolder (chosen);
        // The rows and the look-and-feel are refreshed only when the manager reports success;
        // otherwise the editor goes on showing what it showed.
        if (ThemeManager::getInstance().loadThemeFromFile (chosen))
        {
            safe->loadFromTheme();
            safe->applyToThemeAndLookAndFeel();
        }
    });
}

void ThemeEditorComponent::revealThemeFolder()
{
    const auto folder = ThemeManager::getDefaultThemeFile().getParentDirectory();
    // The folder may not exist yet, so it is created to give the system's file browser something
    // to open.
    if (! folder.exists())
        folder.createDirectory();
    folder.revealToUser();
}

//==============================================================================
void ThemeEditorComponent::paint (juce::Graphics& g)
{
    g.fillAll (lookAndFeel.backgroundColour);
    g.setColour (lookAndFeel.outlineColour);
    g.drawRect (getLocalBounds(), 1);
}

void ThemeEditorComponent::resized()
{
    // A margin of 10 pixels is kept on each side, and the sizes stop at zero in a window smaller
    // than the margins.
    const int W = juce::jmax (0, getWidth() - 20), H = juce::jmax (0, getHeight() - 20);
    juce::Rectangle<int> work (10, 10, W, H);

    // Each button is as wide as its caption needs at the full font (the look-and-feel keeps 20
    // pixels of a 30-pixel button for its indents), the rest shared equally. When the row is too
    // narrow for that, a caption of two words keeps its width (it would break onto two tiny
    // lines) and the one-word captions, which the look-and-feel draws smaller, share the rest.
    auto buttonRow = work.removeFromBottom (juce::jmin (30, H));
    juce::TextButton* const buttons[] = { &storeButton, &initButton, &randomizeButton, &invertAllButton,
                                          &deleteButton, &saveAsButton, &loadButton, &folderButton };
    constexpr int count = (int) std::size (buttons), gap = 4;
    const auto font = lookAndFeel.getScaledFont();
    int needs[count] {}, total = 0, kept = 0;
    for (int i = 0; i < count; ++i)
    {
        total += needs[i] = (int) std::ceil (font.getStringWidthFloat (buttons[i]->getButtonText())) + 21;
        if (buttons[i]->getButtonText().containsChar (' '))
            kept += needs[i];
    }

    // The eight buttons have seven gaps of 4 pixels between them, so 28 pixels come off the width.
    const int available = juce::jmax (0, W - (count - 1) * gap);
    for (int i = 0; i < count; ++i)
    {
        const bool twoWords = buttons[i]->getButtonText().containsChar (' ');
        // With 500 pixels available and 450 needed, each button gets 50 / 8 = 6 extra, and the
        // last takes what the rounding leaves. With 300 available, 450 needed and 70 kept for
        // two-word captions, a one-word caption needing 50 gets 50 * 230 / 380 = 30.
        const int width = i == count - 1 ? buttonRow.getWidth()
                          : available >= total ? needs[i] + (available - total) / count
                          : twoWords           ? needs[i]
                                               : needs[i] * juce::jmax (0, available - kept) / juce::jmax (1, total - kept);
        // Widths are cut to what is left of the row, so in a very narrow window the later buttons
        // shrink to nothing instead of running past the edge.
        buttons[i]->setBounds (buttonRow.removeFromLeft (juce::jmax (0, juce::jmin (width, buttonRow.getWidth()))));
        buttonRow.removeFromLeft (juce::jmin (gap, buttonRow.getWidth()));
    }

    work.removeFromBottom (juce::jmin (5, work.getHeight()));
    viewport.setBounds (work);
    // The 20 pixels left free at the right are for the vertical scroll bar. The height is fixed,
    // and the viewport scrolls when it is shorter.
    content.setSize (juce::jmax (0, W - 20), contentHeight);

    const int w = content.getWidth();
    int position = 0;
    for (auto* row : rowsInDisplayOrder())
    {
        // The last of the 27 entries starts at 5 + 28 * 26 = 733 and ends at 759, within the
        // content height of 766. One more row would need a larger contentHeight.
        const int y = 5 + rowPitch * position++;
        if (row == disabledOverlayAlphaRow.get())
        {
            // The slider gives up its last 40 pixels to the dither toggle: at a width of 300 it
            // ends at 260, where the toggle begins.
            row->setBounds (0, y, juce::jmax (0, w - 40), rowHeight);
            ditherToggle.setBounds (w - 40, y, 40, rowHeight);
        }
        else
            row->setBounds (0, y, w, rowHeight);
    }
}

} // namespace qs::gui
