/*
 * Builds a modal-style dialog in code: a dimmed background with a centred box holding a title, a
 * separator, a message and a row of buttons. initWithFrame runs createUI, which creates each part
 * through its lazy accessor and ties it to the part above with constraints. The owner then chooses
 * the button set with showSingle, sets the blocks and calls show. A tap removes the dialog first
 * and runs the matching block afterwards.
 */
#include "webgame/GAlertView.h"

#include "foundation/UserDefaults.h"

namespace {
constexpr const char* kAppLanguagesKey = "AppLanguagesKey";
constexpr const char* kArabic = "ar";
constexpr double kTitleHeight = 40;
constexpr double kLineHeight = 1;
constexpr double kContentInset = 12;
constexpr double kContentHeight = 110;
constexpr double kButtonWidth = 100;
constexpr double kButtonHeight = 40;
constexpr double kButtonInset = 30;
constexpr double kCornerRadius = 10;

const ui::UIColor kCancelColor = ui::UIColor::colorWithRGB255(255, 170, 9);
const ui::UIColor kContinueColor = ui::UIColor::colorWithRGB255(22, 120, 255);

std::shared_ptr<ui::UIButton> makeButton(ui::UIColor background) {
    auto b = ui::UIButton::buttonWithType(ui::UIButtonType::System);
    // Without this the view's autoresizing mask would be turned into constraints that conflict
    // with the ones activated in setUpAlertView. The other lazily created views switch it off for
    // the same reason.
    b->translatesAutoresizingMaskIntoConstraints = false;
    b->backgroundColor = background;
    b->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
    b->titleLabel()->font = ui::UIFont::systemFontOfSize(15);
    b->layer().cornerRadius = kCornerRadius;
    b->layer().masksToBounds = true;
    return b;
}

void activate(std::initializer_list<std::shared_ptr<ui::NSLayoutConstraint>> constraints) {
    ui::NSLayoutConstraint::activateConstraints(constraints);
}
}  // namespace

std::shared_ptr<GAlertView> GAlertView::initWithFrame(ui::CGRect frame) {
    auto view = std::make_shared<GAlertView>(frame);
    // Must follow make_shared: the button accessors call shared_from_this, which needs a
    // shared_ptr that already owns the view, so createUI cannot move into the constructor.
    view->createUI();
    return view;
}

void GAlertView::createUI() {
    backgroundColor = ui::UIColor::colorWithWhite(0, 0.1);
    // Adds the box to this view before the constraints below tie the two together, since a
    // constraint can be activated only between views that share an ancestor.
    setUpAlertView();
    auto box = alertView();
    activate({box->widthAnchor().constraintEqualToConstant(kBoxWidth),
              box->heightAnchor().constraintEqualToConstant(kBoxHeight),
              box->centerXAnchor().constraintEqualToAnchor(centerXAnchor()),
              box->centerYAnchor().constraintEqualToAnchor(centerYAnchor())});
    layoutIfNeeded();
}

void GAlertView::setUpAlertView() {
    auto box = alertView();
    addSubview(box);

    auto title = titleLabel();
    box->addSubview(title);
    // The parts stack downwards from here: title 0 to 40, separator to 41, content from 53 to 163,
    // buttons from 175 to 215. Changing one height moves everything below it, while the box height
    // stays fixed.
    activate({title->leftAnchor().constraintEqualToAnchor(box->leftAnchor()),
              title->topAnchor().constraintEqualToAnchor(box->topAnchor()),
              title->rightAnchor().constraintEqualToAnchor(box->rightAnchor()),
              title->heightAnchor().constraintEqualToConstant(kTitleHeight)});

    auto separator = line();
    box->addSubview(separator);
    activate({separator->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor()),
              separator->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor()),
              separator->topAnchor().constraintEqualToAnchor(title->bottomAnchor()),
              separator->heightAnchor().constraintEqualToConstant(kLineHeight)});

    auto content = contentView();
    box->addSubview(content);
    activate({content->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor(), kContentInset),
              content->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor(), -kContentInset),
              content->topAnchor().constraintEqualToAnchor(separator->bottomAnchor(), kContentInset),
              content->heightAnchor().constraintEqualToConstant(kContentHeight)});

    auto message = contentLabel();
    content->addSubview(message);
    // Equal centres plus equal leading and top edges make the label fill the content view, so long
    // text wraps at that width instead of widening the label.
    activate({message->centerXAnchor().constraintEqualToAnchor(content->centerXAnchor()),
              message->centerYAnchor().constraintEqualToAnchor(content->centerYAnchor()),
              message->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor()),
              message->topAnchor().constraintEqualToAnchor(content->topAnchor())});

    // Decided once: a later change of the display language leaves this dialog as it is.
    arabic_ = fnd::UserDefaults::standardUserDefaults().stringForKey(kAppLanguagesKey) == kArabic;

    auto cancel = cancelBtn();
    box->addSubview(cancel);
    // The stored language must be exactly "ar" to swap the two buttons: cancel then takes the
    // trailing edge and continue the leading one. Otherwise cancel leads and continue trails. Both
    // conditions have to change together, or the buttons would land on the same side.
    activate({cancel->widthAnchor().constraintEqualToConstant(kButtonWidth),
              cancel->heightAnchor().constraintEqualToConstant(kButtonHeight),
              cancel->topAnchor().constraintEqualToAnchor(content->bottomAnchor(), kContentInset),
              arabic_ ? cancel->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor(), -kButtonInset)
                      : cancel->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor(), kButtonInset)});

    auto cont = continueBtn();
    box->addSubview(cont);
    activate({cont->widthAnchor().constraintEqualToConstant(kButtonWidth),
              cont->heightAnchor().constraintEqualToConstant(kButtonHeight),
              cont->topAnchor().constraintEqualToAnchor(content->bottomAnchor(), kContentInset),
              arabic_ ? cont->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor(), kButtonInset)
                      : cont->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor(), -kButtonInset)});

    auto single = singleBtn();
    box->addSubview(single);
    // Occupies the same row as the other two buttons and spans the box less 30 on each side, so
    // showSingle has to keep one of the two sets hidden.
    activate({single->heightAnchor().constraintEqualToConstant(kButtonHeight),
              single->leadingAnchor().constraintEqualToAnchor(box->leadingAnchor(), kButtonInset),
              single->trailingAnchor().constraintEqualToAnchor(box->trailingAnchor(), -kButtonInset),
              single->topAnchor().constraintEqualToAnchor(content->bottomAnchor(), kContentInset)});
}

std::shared_ptr<ui::UIView> GAlertView::alertView() {
    // Created on first use and then reused, so callers and the layout code work on the same
    // object. The other accessors follow this pattern.
    if (!alertView_) {
        alertView_ = std::make_shared<ui::UIView>();
        alertView_->translatesAutoresizingMaskIntoConstraints = false;
        alertView_->layer().borderWidth = 2;
        alertView_->layer().borderColor = ui::UIColor::whiteColor();
        alertView_->layer().cornerRadius = kCornerRadius;
        // Cuts the children off at the rounded corners, which they would otherwise cover.
        alertView_->setClipsToBounds(true);
    }
    return alertView_;
}

std::shared_ptr<ui::UILabel> GAlertView::titleLabel() {
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<ui::UILabel>();
        titleLabel_->translatesAutoresizingMaskIntoConstraints = false;
        titleLabel_->font = ui::UIFont::boldSystemFontOfSize(16);
        titleLabel_->textColor = ui::UIColor::whiteColor();
        titleLabel_->textAlignment = ui::NSTextAlignment::Center;
        titleLabel_->numberOfLines = 1;
    }
    return titleLabel_;
}

std::shared_ptr<ui::UIView> GAlertView::line() {
    if (!line_) {
        line_ = std::make_shared<ui::UIView>();
        line_->translatesAutoresizingMaskIntoConstraints = false;
        line_->backgroundColor = ui::UIColor::colorWithWhite(1, 0.5);
    }
    return line_;
}

std::shared_ptr<ui::UIView> GAlertView::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<ui::UIView>();
        contentView_->translatesAutoresizingMaskIntoConstraints = false;
        contentView_->backgroundColor = ui::UIColor::colorWithWhite(0, 0.4);
    }
    return contentView_;
}

std::shared_ptr<ui::UILabel> GAlertView::contentLabel() {
    if (!contentLabel_) {
        contentLabel_ = std::make_shared<ui::UILabel>();
        contentLabel_->translatesAutoresizingMaskIntoConstraints = false;
        contentLabel_->font = ui::UIFont::systemFontOfSize(15);
        contentLabel_->textColor = ui::UIColor::whiteColor();
        contentLabel_->numberOfLines = 3;
        contentLabel_->textAlignment = ui::NSTextAlignment::Center;
    }
    return contentLabel_;
}

std::shared_ptr<ui::UIButton> GAlertView::cancelBtn() {
    if (!cancelBtn_) {
        cancelBtn_ = makeButton(kCancelColor);
        // The dialog owns the button and the button keeps this handler, so a strong capture would
        // form a cycle and neither would be freed.
        std::weak_ptr<GAlertView> weak = std::static_pointer_cast<GAlertView>(shared_from_this());
        cancelBtn_->addTarget("cancelAction", [weak](ui::UIControl&) {
            if (auto self = weak.lock()) self->cancelAction();
        }, ui::UIControlEventTouchUpInside);
    }
    return cancelBtn_;
}

std::shared_ptr<ui::UIButton> GAlertView::continueBtn() {
    if (!continueBtn_) {
        continueBtn_ = makeButton(kContinueColor);
        std::weak_ptr<GAlertView> weak = std::static_pointer_cast<GAlertView>(shared_from_this());
        continueBtn_->addTarget("continueAction", [weak](ui::UIControl&) {
            if (auto self = weak.lock()) self->continueAction();
        }, ui::UIControlEventTouchUpInside);
    }
    return continueBtn_;
}

std::shared_ptr<ui::UIButton> GAlertView::singleBtn() {
    if (!singleBtn_) {
        singleBtn_ = makeButton(kContinueColor);
        std::weak_ptr<GAlertView> weak = std::static_pointer_cast<GAlertView>(shared_from_this());
        singleBtn_->addTarget("singleAction", [weak](ui::UIControl&) {
            if (auto self = weak.lock()) self->singleAction();
        }, ui::UIControlEventTouchUpInside);
    }
    return singleBtn_;
}

// Hides one set and reveals the other in the same call, so switching back and forth leaves no
// button from the earlier mode visible.
void GAlertView::showSingle(bool single) {
    singleBtn()->hidden = !single;
    cancelBtn()->hidden = single;
    continueBtn()->hidden = single;
}

// Does not add the dialog to a superview; the caller does that, and again after a dismiss. The
// fade starts from the current alpha, so it shows only if alpha was below 1 beforehand.
void GAlertView::show() {
    hidden = false;
    std::weak_ptr<GAlertView> weak = std::static_pointer_cast<GAlertView>(shared_from_this());
    ui::UIView::animateWithDuration(kShowDuration, [weak] {
        if (auto self = weak.lock()) self->alpha = 1.0;
    });
}

void GAlertView::dismiss() { removeFromSuperview(); }

namespace {
// The dialog is gone from the screen before the block runs, so the block may show another.
void dismissThenRun(GAlertView& view, const std::function<void()>& block) {
    // Removal from the superview may release the last outside reference, so this one keeps the
    // dialog, and the block member passed in by reference, alive until the function returns.
    auto keep = view.shared_from_this();
    auto run = block;  // the block may replace itself
    view.dismiss();
    // An unset block is allowed; the button then only closes the dialog.
    if (run) run();
}
}  // namespace

void GAlertView::continueAction() { dismissThenRun(*this, sureBlock); }
void GAlertView::cancelAction() { dismissThenRun(*this, cancelBlock); }
// The single button runs cancelBlock, not sureBlock, so a one-button dialog needs its handler
// there.
void GAlertView::singleAction() { dismissThenRun(*this, cancelBlock); }

void GAlertView::setFrame(ui::CGRect frame) {
    ui::UIView::setFrame(frame);
    // Lays out at once so the box is centred in the new frame straight away. The field is tested
    // directly because the accessor would create the box, and a frame set before createUI has
    // nothing to lay out.
    if (alertView_) layoutIfNeeded();
}
