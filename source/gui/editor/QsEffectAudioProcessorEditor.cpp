#include "QsEffectAudioProcessorEditor.h"

#include "core/QsEffectAudioProcessor.h"
#include "gui/editor/EditorLayout.h"
#include "gui/kit/RandomizableEffectComponent.h"
#include "gui/kit/ThemeManager.h"

#include <chrono>
#include <cmath>

using qs::gui::EditorLayout;

namespace
{
/** Open editors, oldest first: when the one whose look-and-feel is the default closes, the
    newest remaining one takes over. */
std::vector<QsEffectAudioProcessorEditor*>& openEditors()
{
    static std::vector<QsEffectAudioProcessorEditor*> editors;
    return editors;
}

juce::int64 nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

const char* const slotParameterIds[] = { "selectSlotA", "selectSlotB", "selectSlotC", "selectSlotD", "selectSlotE", "selectSlotF" };
} // namespace

QsEffectAudioProcessorEditor::QsEffectAudioProcessorEditor (QsEffectAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    openEditors().push_back (this);

    scalableContent.setSize (EditorLayout::baseWidth, EditorLayout::baseHeight);
    scalableContent.setOpaque (false);

    preTabLabel.setText ("Pre", juce::dontSendNotification);
    toneTabLabel.setText ("Tone", juce::dontSendNotification);
    postTabLabel.setText ("Post", juce::dontSendNotification);

    auto& settings = qs::SettingsManager::getInstance();
    customLookAndFeel.setUIScale (EditorLayout::chooseDefaultScale (processor.uiScale.load(),
                                                                    qs::SettingsManager::scaleFactorFor (settings.uiScaleFactor),
                                                                    primaryUserArea()));

    setLookAndFeel (&customLookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel (&customLookAndFeel);

    addAndMakeVisible (scalableContent);
    scalableContent.setSize (EditorLayout::baseWidth, EditorLayout::baseHeight);
    scalableContent.addAndMakeVisible (header);

    scaleFactorSubscription = settings.onUIScaleFactorChanged.subscribe ([this] (qs::SettingsManager::UIScaleFactor factor) {
        const float scale = qs::SettingsManager::scaleFactorFor (factor);
        applyUIScale (scale > 0.0f ? scale : 1.0f);
    });

    for (auto* label : { &preTabLabel, &toneTabLabel, &postTabLabel })
    {
        scalableContent.addAndMakeVisible (*label);
        label->setFont (customLookAndFeel.getScaledFont());
        label->setJustificationType (juce::Justification::centred);
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setInterceptsMouseClicks (true, false);
        label->addMouseListener (this, false);
        label->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    }
    updateTabAppearance();

    const auto setUpStepButton = [this] (qsTextButton& button, const juce::String& text, const juce::String& parameterID,
                                         const juce::String& tooltip) {
        button.setButtonText (text);
        button.setClickingTogglesState (false);
        button.onClick = [this, parameterID] { pulseParameter (parameterID); };
        button.onRightClickAt = button.onAltClickAt = [this, parameterID] (juce::Point<int> at) {
            getDAWContextMenuCallback() (parameterID, at);
        };
        button.setTooltip (tooltip);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        button.setColour (juce::TextButton::textColourOffId, customLookAndFeel.textColour);
        button.setColour (juce::TextButton::textColourOnId, customLookAndFeel.textColour);
        scalableContent.addAndMakeVisible (button);
    };

    setUpStepButton (prevSlotButton, "<", "snapshotSlotPrev", "Previous snapshot slot");

    for (int i = 0; i < 6; ++i)
    {
        auto& button = slotButtons[(size_t) i];
        button.setButtonText (juce::String::charToString ((juce::juce_wchar) ('A' + i)));
        button.setTriggeredOnMouseDown (true);
        button.onClick = [this, i] {
            processor.slotManager.switchToSlot (i);
            updateSlotButtonAppearance();
        };
        button.onRightClickAt = button.onAltClickAt = [this, i] (juce::Point<int> at) {
            getDAWContextMenuCallback() (slotParameterIds[i], at);
        };
        scalableContent.addAndMakeVisible (button);
    }

    setUpStepButton (nextSlotButton, ">", "snapshotSlotNext", "Next snapshot slot");
    updateSlotButtonAppearance();

    preTab = std::make_unique<qs::gui::PreTabContent> (customLookAndFeel);
    toneTab = std::make_unique<qs::gui::ToneTabContent> (customLookAndFeel);
    postTab = std::make_unique<qs::gui::PostTabContent> (customLookAndFeel);
    bottomSection = std::make_unique<qs::gui::BottomSection> (customLookAndFeel);

    scalableContent.addAndMakeVisible (tabViewport);
    tabViewport.setScrollBarsShown (true, false, false, false);
    tabViewport.setOpaque (false);
    tabViewport.setInterceptsMouseClicks (false, true);
    scalableContent.addAndMakeVisible (*bottomSection);
    initBottomSection();

    themeSubscription = qs::ThemeManager::getInstance().onThemeChanged.subscribe ([this] { applyTheme(); });

    setResizable (true, true);
    setResizeLimits (700, 465, 2800, 1860);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio (EditorLayout::aspectRatio);

    applyUIScale (customLookAndFeel.uiScale);

    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);
    const float appliedScale = customLookAndFeel.uiScale;
    const auto sizeCheck = [safe, appliedScale] {
        if (safe != nullptr)
            safe->checkGrantedSize (appliedScale);
    };
    juce::MessageManager::callAsync (sizeCheck);
    delayedSizeCheck.action = sizeCheck;
    delayedSizeCheck.startTimer (200);

    const int storedTab = processor.selectedTabIndex.load();
    currentTab = juce::isPositiveAndBelow (storedTab, 3) ? storedTab : 0;
    updateTabAppearance();
    showTab (currentTab);

    // The window opens first; the timer starts and the other pages fill in one message each.
    juce::MessageManager::callAsync ([safe] {
        if (safe == nullptr)
            return;
        safe->updateTimer.startTimer (30);
        juce::MessageManager::callAsync ([safe] {
            if (safe == nullptr)
                return;
            safe->initToneTab();
            juce::MessageManager::callAsync ([safe] {
                if (safe != nullptr)
                    safe->initPostTab();
            });
        });
    });
}

QsEffectAudioProcessorEditor::~QsEffectAudioProcessorEditor()
{
    auto& editors = openEditors();
    editors.erase (std::remove (editors.begin(), editors.end(), this), editors.end());

    desktopTooltip.hideTooltip();

    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &customLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (editors.empty() ? nullptr : &editors.back()->customLookAndFeel);

    updateTimer.stopTimer();
    delayedSizeCheck.stopTimer();
    scaleFactorSubscription.reset();
    themeSubscription.reset();
    preTabInitialized = toneTabInitialized = postTabInitialized = bottomSectionInitialized = false;

    setLookAndFeel (nullptr);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &header, &preTabLabel, &toneTabLabel, &postTabLabel, &prevSlotButton,
                                                                         &nextSlotButton, &tabViewport, &scalableContent })
        c->setLookAndFeel (nullptr);
    for (auto& button : slotButtons)
        button.setLookAndFeel (nullptr);
    desktopTooltip.lookAndFeel = nullptr;
    tabViewport.setViewedComponent (nullptr, false);
    scalableContent.removeAllChildren();

    for (juce::Component* c : std::initializer_list<juce::Component*> { preTab.get(), toneTab.get(), postTab.get(), bottomSection.get(), &header })
        clearLookAndFeelRecursively (c);

    preTab.reset();
    toneTab.reset();
    postTab.reset();
    bottomSection.reset();
}

void QsEffectAudioProcessorEditor::clearLookAndFeelRecursively (juce::Component* component)
{
    if (component == nullptr)
        return;

    component->setLookAndFeel (nullptr);
    for (auto* child : component->getChildren())
        clearLookAndFeelRecursively (child);
}

void QsEffectAudioProcessorEditor::syncSettingsFromProcessor()
{
    // The header's settings and the parameter-art layer read the processor here once they exist.
}

void QsEffectAudioProcessorEditor::applyTheme()
{
    customLookAndFeel.applyTheme();
    updateTabAppearance();
    updateSlotButtonAppearance();
    sendLookAndFeelChange();

    for (auto* p : { page (0), page (1), page (2), static_cast<qs::gui::TabPage*> (bottomSection.get()) })
        if (p != nullptr)
            p->repaint();

    repaint();
}

//==============================================================================
void QsEffectAudioProcessorEditor::applyUIScale (float scale)
{
    scale = EditorLayout::sanitiseScale (scale > 0.0f ? scale : 1.0f, 1.0f);

    isApplyingScale = true;
    customLookAndFeel.setUIScale (scale);
    processor.uiScale.store (customLookAndFeel.uiScale);

    const int targetWidth = EditorLayout::scaled ((float) EditorLayout::baseWidth, scale);
    const int targetHeight = EditorLayout::scaled ((float) EditorLayout::baseHeight, scale);

    if (getWidth() == targetWidth && getHeight() == targetHeight)
        resized();
    else
        setSize (targetWidth, targetHeight);

    isApplyingScale = false;

    if (getWidth() < targetWidth - 2 || getHeight() < targetHeight - 2)
    {
        customLookAndFeel.setUIScale (EditorLayout::scaleForSize (getWidth(), getHeight()));
        processor.uiScale.store (customLookAndFeel.uiScale);
        resized();
    }
}

void QsEffectAudioProcessorEditor::checkGrantedSize (float appliedScale)
{
    if (getWidth() < EditorLayout::scaled ((float) EditorLayout::baseWidth, appliedScale) - 2
        || getHeight() < EditorLayout::scaled ((float) EditorLayout::baseHeight, appliedScale) - 2)
        applyUIScale (juce::jmax (EditorLayout::minScale, EditorLayout::scaleForSize (getWidth(), getHeight())));

    tracksHostResize = true;
}

void QsEffectAudioProcessorEditor::parentSizeChanged()
{
    auto* parent = getParentComponent();

    if (isApplyingScale || parent == nullptr)
        return;

    const int pw = parent->getWidth(), ph = parent->getHeight();

    if (pw > 0 && ph > 0 && (pw < getWidth() - 2 || ph < getHeight() - 2))
        applyUIScale (juce::jmax (EditorLayout::minScale, EditorLayout::scaleForSize (pw, ph)));
}

void QsEffectAudioProcessorEditor::moved()
{
    customLookAndFeel.editorScreenBounds = getScreenBounds();
}

void QsEffectAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    if (! isApplyingScale)
    {
        customLookAndFeel.setUIScale (EditorLayout::scaleForSize (w, h));

        if (tracksHostResize)
            processor.uiScale.store (customLookAndFeel.uiScale);
    }

    scalableContent.setBounds (0, 0, w, h);
    customLookAndFeel.editorScreenBounds = getScreenBounds();

    const auto layout = EditorLayout::compute (w, h, customLookAndFeel.uiScale);
    header.setBounds (layout.header);

    for (int i = 0; i < 3; ++i)
    {
        tabLabel (i)->setBounds (layout.tabLabels[(size_t) i]);
        tabLabel (i)->setFont (customLookAndFeel.getScaledFont());
    }

    prevSlotButton.setBounds (layout.prevSlot);
    for (size_t i = 0; i < slotButtons.size(); ++i)
        slotButtons[i].setBounds (layout.slots[i]);
    nextSlotButton.setBounds (layout.nextSlot);

    if (bottomSection != nullptr)
    {
        bottomSection->setBounds (layout.bottom);
        bottomSection->resized();
    }

    tabViewport.setBounds (layout.viewport);

    for (int i = 0; i < 3; ++i)
        if (auto* p = page (i))
        {
            p->setSize (layout.pageSize.x, layout.pageSize.y);
            p->resized();
        }

    updateParameterArtExcludedRegions();
}

//==============================================================================
juce::Label* QsEffectAudioProcessorEditor::tabLabel (int index)
{
    juce::Label* labels[] = { &preTabLabel, &toneTabLabel, &postTabLabel };
    return labels[juce::jlimit (0, 2, index)];
}

qs::gui::TabPage* QsEffectAudioProcessorEditor::page (int index)
{
    switch (index)
    {
        case 0: return preTab.get();
        case 1: return toneTab.get();
        case 2: return postTab.get();
        default: return nullptr;
    }
}

void QsEffectAudioProcessorEditor::updateTabAppearance()
{
    for (int i = 0; i < 3; ++i)
        tabLabel (i)->setColour (juce::Label::textColourId, i == currentTab ? customLookAndFeel.fillColour : customLookAndFeel.textColour);
}

void QsEffectAudioProcessorEditor::setCurrentTab (int index)
{
    if (! juce::isPositiveAndBelow (index, 3) || index == currentTab)
        return;

    currentTab = index;
    processor.selectedTabIndex.store (index);
    updateTabAppearance();
    showTab (index);
    repaint(); // the frame opens under the new tab
}

void QsEffectAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    for (int i = 0; i < 3; ++i)
        if (e.eventComponent == tabLabel (i))
            setCurrentTab (i);
}

void QsEffectAudioProcessorEditor::showTab (int index)
{
    for (int i = 0; i < 3; ++i)
        if (auto* p = page (i))
            p->setVisible (i == index);

    auto* shown = page (index);

    if (shown == nullptr)
        return;

    tabViewport.setViewedComponent (shown, false);

    const bool initialised = index == 0 ? preTabInitialized : index == 1 ? toneTabInitialized : postTabInitialized;

    if (initialised)
    {
        updateParameterArtExcludedRegions();
        return;
    }

    const juce::Component::SafePointer<QsEffectAudioProcessorEditor> safe (this);
    juce::MessageManager::callAsync ([safe, index] {
        if (safe == nullptr || safe->page (index) == nullptr)
            return;

        switch (index)
        {
            case 0: safe->initPreTab(); break;
            case 1: safe->initToneTab(); break;
            default: safe->initPostTab(); break;
        }

        safe->updateParameterArtExcludedRegions();
    });
}

bool QsEffectAudioProcessorEditor::initialiseOnce (bool& initialised, qs::gui::TabPage* section)
{
    if (initialised || section == nullptr)
        return false;

    section->initialize (processor);
    initialised = true;
    return true;
}

void QsEffectAudioProcessorEditor::initPreTab() { initialiseOnce (preTabInitialized, preTab.get()); }
void QsEffectAudioProcessorEditor::initToneTab() { initialiseOnce (toneTabInitialized, toneTab.get()); }
void QsEffectAudioProcessorEditor::initPostTab() { initialiseOnce (postTabInitialized, postTab.get()); }
void QsEffectAudioProcessorEditor::initBottomSection() { initialiseOnce (bottomSectionInitialized, bottomSection.get()); }

//==============================================================================
void QsEffectAudioProcessorEditor::updateSlotButtonAppearance()
{
    const int target = processor.slotManager.getTargetSlot();
    const int highlighted = target >= 0 ? target : processor.slotManager.currentSlot.load();
    const auto& lf = customLookAndFeel;

    for (int i = 0; i < 6; ++i)
    {
        auto& button = slotButtons[(size_t) i];
        const bool on = i == highlighted;
        const auto body = on ? lf.fillColour : lf.backgroundColour;
        const auto text = on ? lf.backgroundColour : lf.textColour;

        if (button.findColour (juce::TextButton::buttonColourId) != body || button.findColour (juce::TextButton::textColourOffId) != text)
        {
            button.setColour (juce::TextButton::buttonColourId, body);
            button.setColour (juce::TextButton::textColourOffId, text);
        }
    }

    for (auto* button : { &prevSlotButton, &nextSlotButton })
    {
        button->setColour (juce::TextButton::textColourOffId, lf.textColour);
        button->setColour (juce::TextButton::textColourOnId, lf.textColour);
    }
}

void QsEffectAudioProcessorEditor::UpdateTimer::timerCallback()
{
    auto& lf = owner.customLookAndFeel;
    const float stored = owner.processor.uiScale.load();

    if (stored > 0.0f && std::abs (stored - lf.uiScale) > 0.001f)
        owner.applyUIScale (stored);

    if (std::abs (lf.uiScale - stored) > 0.01f)
        owner.processor.uiScale.store (lf.uiScale);

    owner.updateSlotButtonAppearance();

    if (owner.desktopTooltip.enabled)
        owner.trackTooltipMouse();
}

void QsEffectAudioProcessorEditor::trackTooltipMouse()
{
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    desktopTooltip.trackMouse (mouse.getComponentUnderMouse(), mouse.getScreenPosition().roundToInt());
}

//==============================================================================
void QsEffectAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto t0 = nowNanoseconds();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.fillAll (customLookAndFeel.backgroundColour);
    paintTabBackgrounds (g);
    paintTabBorders (g);
    const auto t1 = nowNanoseconds();

    paintTimeMs = 0.1 * (double) (t1 - t0) / 1.0e6 + 0.9 * paintTimeMs;

    if (isFirstPaint)
    {
        isFirstPaint = false;
    }
    else if (const double dt = (double) (t0 - lastPaintTime) / 1.0e6; dt > 0.0)
    {
        guiFramesPerSecond = 0.9 * guiFramesPerSecond + 0.1 * 1000.0 / dt;
    }

    lastPaintTime = t0;
}

void QsEffectAudioProcessorEditor::paintTabBackgrounds (juce::Graphics& g)
{
    const auto& lf = customLookAndFeel;
    const auto v = tabViewport.getBounds();
    g.setColour (lf.tabBackgroundColour);

    for (int i = 0; i < 3; ++i)
        g.fillRect (tabLabel (i)->getBounds());

    g.fillRect (v.getX() + lf.scaled (10), v.getY(), v.getWidth() - 2 * lf.scaled (10), v.getHeight() - lf.scaled (5));
}

void QsEffectAudioProcessorEditor::paintTabBorders (juce::Graphics& g)
{
    const auto& lf = customLookAndFeel;
    const auto v = tabViewport.getBounds();
    const auto current = tabLabel (currentTab)->getBounds();
    const int left = v.getX() + lf.scaled (10), right = v.getRight() - lf.scaled (10), bottom = v.getY() + v.getHeight() - lf.scaled (5);

    g.setColour (lf.outlineColour);
    g.fillRect (left, v.getY(), current.getX() - left, 1);
    g.fillRect (current.getRight(), v.getY(), right - current.getRight(), 1);
    g.fillRect (left, v.getY(), 1, bottom - v.getY());
    g.fillRect (right - 1, v.getY(), 1, bottom - v.getY());
    g.fillRect (left, bottom - 1, right - left, 1);

    for (int i = 0; i < 3; ++i)
    {
        const auto b = tabLabel (i)->getBounds();

        if (i == currentTab)
        {
            g.fillRect (b.getX(), b.getY(), b.getWidth(), 1);
            g.fillRect (b.getX(), b.getY(), 1, b.getHeight());
            g.fillRect (b.getRight() - 1, b.getY(), 1, b.getHeight());
        }
        else
        {
            g.drawRect (b, 1);
        }
    }
}

//==============================================================================
void QsEffectAudioProcessorEditor::pulseParameter (const juce::String& parameterID)
{
    processor.parameterPulse.pulse (parameterID);
}

std::function<void (const juce::String&, juce::Point<int>)> QsEffectAudioProcessorEditor::getDAWContextMenuCallback()
{
    return [this] (const juce::String& parameterID, juce::Point<int> at) {
        if (auto* parameter = processor.apvts.getParameter (parameterID))
            showParameterContextMenu (parameter, at);
    };
}

void QsEffectAudioProcessorEditor::setupDAWContextMenuRecursively (juce::Component* root)
{
    if (root == nullptr)
        return;

    const auto callback = getDAWContextMenuCallback();

    std::function<void (juce::Component&)> visitChildren = [&] (juce::Component& parent) {
        for (auto* child : parent.getChildren())
        {
            if (child == nullptr)
                continue;

            qs::gui::installHostMenuCallback (*child, callback);

            if (auto* panel = dynamic_cast<qs::gui::RandomizableEffectComponent*> (child))
                panel->setDAWContextMenuCallback (callback);

            visitChildren (*child);
        }
    };

    visitChildren (*root);
}

void QsEffectAudioProcessorEditor::showParameterContextMenu (juce::RangedAudioParameter* parameter, juce::Point<int> screenPoint)
{
    if (parameter == nullptr)
        return;

    auto* context = getHostContext();

    if (context == nullptr)
        return;

    if (const auto menu = context->getContextMenuForParameter (parameter))
        menu->getEquivalentPopupMenu().showMenuAsync (
            juce::PopupMenu::Options().withTargetScreenArea ({ screenPoint.x, screenPoint.y, 1, 1 }));
}
