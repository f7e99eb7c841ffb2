// The presenter-key panel of the home view: the outline of the six M-key
// functions with their options, and the common functions a double click of
// the M key cycles through.

#include "VelHomeViewController.h"

#include "ui_VelHomeViewController.h"

#include "cloud/VelHomeViewModel.h"
#include "overlays/VelSpeechViewShow.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "util/VelLog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTreeWidget>

namespace {

// Each file keeps its own copy of this wrapper so that the panel code reads the same as the other
// home-view files and every visible text goes through the interface language.
QString rakAppLocalizedString(const QString &key)
{
    return RakLocalizedString::rakAppLocalizedString(key);
}

// The shared M-key settings: the current function, the chosen options, the laser colour and the
// common-function index are all read and written through it.
VelLangugeMKey &mkey()
{
    return VelLangugeMKey::sharedVelLangugeMKey();
}

// The shared home model, which holds the list of common functions that the chips and the add
// pop-up show.
VelHomeViewModel &model()
{
    return VelHomeViewModel::sharedVelHomeViewModel();
}

// The six functions in index order.
QStringList functionKeys()
{
    // The first entry of the full list is not a function. It heads the add pop-up as its
    // placeholder, so dropping it leaves the six functions at indexes 0 to 5.
    return mkey().readMkeyAllList().mid(1);
}

// The options of each function: title key and option row (which cell).
struct OptionNode {
    // The text key of the option's label, given to the localizer when its cell is built.
    const char *title;
    // The kind of cell that optionCell builds, 0 to 8. It is not a position in the outline.
    int row;
};
const QList<QList<OptionNode>> &optionNodes()
{
    // Indexed by function, so it must keep six entries in the order of functionKeys(). Function 0
    // has no options, and function 3 has three, the most.
    static const QList<QList<OptionNode>> nodes = {{},
        {{"大小", 0}, {"选择颜色", 1}},
        {{"大小", 2}},
        {{"使用说明", 3}, {"放大区域", 4}, {"放大倍速", 5}},
        {{"识别语言", 6}},
        {{"识别语言", 7}, {"翻译语言", 8}}};
    return nodes;
}

// A function's key for a display title; a title that names no function is
// the key itself.
QString keyForTitle(const QString &title)
{
    // The pop-up shows localized titles, so each key is localized and compared in turn. The first
    // match wins.
    for (const QString &key : functionKeys())
        if (rakAppLocalizedString(key) == title)
            return key;
    // No match falls back to the title, which then goes on as if it were a key.
    return title;
}

QLabel *titleLabel(QWidget *cell, const QString &key)
{
    // Every cell gets the same minimum label width, so the controls of different options line up.
    auto *label = new QLabel(rakAppLocalizedString(key), cell);
    label->setObjectName(QStringLiteral("titleLabel"));
    label->setMinimumWidth(120);
    return label;
}

QWidget *popUpCell(const QString &title, int tag, const QStringList &items, quint64 selected)
{
    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("VelMKeyChildCellView"));
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(24, 2, 8, 2);
    layout->addWidget(titleLabel(cell, title));
    auto *button = new QComboBox(cell);
    button->setObjectName(QStringLiteral("languageBtn"));
    button->setProperty("tag", tag);
    for (const QString &item : items)
        button->addItem(rakAppLocalizedString(item));
    // A stored index outside the list, for example 5 for a three-item list, leaves the pop-up with
    // no selection rather than pointing at a wrong item.
    button->setCurrentIndex(selected < quint64(items.size()) ? int(selected) : -1);
    // The button is the context object, so the connection goes away with the cell. The chosen row
    // index, not its localized text, is what gets stored.
    QObject::connect(button, &QComboBox::activated, button, [button, tag](int index) {
        const QString chosen = button->itemText(index);
        const auto value = quint64(index);
        // The tag set when the cell was built decides which setting receives the index. Each of
        // the six tags maps to one setter, and any other tag stores nothing.
        switch (tag) {
        case 1001: velLog(QStringLiteral("语音打字语言选择: %1").arg(chosen)); mkey().setIndexOfSource(value); break;
        case 1002: velLog(QStringLiteral("搜索引擎选择: %1").arg(chosen)); mkey().setIndexOfSearch(value); break;
        case 1003: velLog(QStringLiteral("数码光大小选择: %1").arg(chosen)); mkey().setIndexOfShumaguang(value); break;
        case 1004: velLog(QStringLiteral("聚光灯大小选择: %1").arg(chosen)); mkey().setIndexOfJuguangdeng(value); break;
        case 1005:
            velLog(QStringLiteral("语音翻译 识别语言选择: %1").arg(chosen));
            mkey().setIndexOfTransSource(value);
            break;
        case 1006:
            velLog(QStringLiteral("语音翻译 翻译语言选择: %1").arg(chosen));
            mkey().setIndexOfTransTarget(value);
            break;
        default: break;
        }
    });
    layout->addWidget(button);
    layout->addStretch();
    return cell;
}

QWidget *colorCell(const QString &title)
{
    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("VelMKeyChildCellViewColor"));
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(24, 2, 8, 2);
    layout->addWidget(titleLabel(cell, title));
    auto *well = new QPushButton(cell);
    well->setObjectName(QStringLiteral("colorWell"));
    well->setFixedSize(60, 24);
    // The well shows the colour as its background, with alpha included through the HexArgb name.
    const auto show = [well](const QColor &color) {
        well->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:1px solid #c9cdd4;border-radius:4px;}")
                                .arg(color.name(QColor::HexArgb)));
    };
    // The well starts from the stored laser colour, not from a default.
    show(mkey().elecMouseColor());
    QObject::connect(well, &QPushButton::clicked, well, [well, show] {
        // A new dialog is made on each click, starts at the stored colour and is parented to the
        // window. It deletes itself on close, so repeated clicks leave nothing behind.
        auto *dialog = new QColorDialog(mkey().elecMouseColor(), well->window());
        dialog->setObjectName(QStringLiteral("laserColorDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Every change in the dialog is stored and shown at once, even before the dialog closes.
        QObject::connect(dialog, &QColorDialog::currentColorChanged, well, [show](const QColor &color) {
            mkey().setElecMouseColor(color);
            show(color);
        });
        // open() returns at once, so the click handler does not wait for the user.
        dialog->open();
    });
    layout->addWidget(well);
    layout->addStretch();
    return cell;
}

QWidget *switchCell(const QString &title)
{
    auto *cell = new QWidget;
    cell->setObjectName(QStringLiteral("VelMKeyChildCellViewMagnifier"));
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(24, 2, 8, 2);
    layout->addWidget(titleLabel(cell, title));
    auto *button = new QPushButton(cell);
    button->setObjectName(QStringLiteral("switchBtn"));
    button->setCheckable(true);
    button->setFlat(true);
    button->setIconSize(QSize(44, 24));
    // The icon carries the on/off look, because the flat checkable button draws no state of its
    // own.
    const auto showState = [button](bool on) {
        button->setIcon(QIcon(on ? QStringLiteral(":/images/Switch_开") : QStringLiteral(":/images/Switch_关")));
    };
    // The checked state comes from the stored magnifier switch, and the icon is then set to match
    // it.
    button->setChecked(mkey().magnifierSwitch());
    showState(button->isChecked());
    // clicked passes the checked state after the toggle, so the icon and the setting always take
    // the same value.
    QObject::connect(button, &QPushButton::clicked, button, [showState](bool on) {
        showState(on);
        mkey().setMagnifierSwitch(on);
    });
    layout->addWidget(button);
    layout->addStretch();
    return cell;
}

QWidget *textCell(const QString &title, const QString &subtitle, bool withButton)
{
    auto *cell = new QWidget;
    // withButton picks both the object name and whether the "go" button exists. The two text rows
    // of function 3 differ only in this.
    cell->setObjectName(withButton ? QStringLiteral("VelMKeyChildCellBeishu") : QStringLiteral("VelMKeyChildCellFangDaJing"));
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(24, 2, 8, 2);
    layout->addWidget(titleLabel(cell, title));
    auto *sub = new QLabel(rakAppLocalizedString(subtitle), cell);
    sub->setObjectName(QStringLiteral("subTitleLabel"));
    sub->setStyleSheet(QStringLiteral("color:#86909c;"));
    layout->addWidget(sub);
    if (withButton) {
        auto *go = new QPushButton(rakAppLocalizedString(QStringLiteral("点我前往")), cell);
        go->setObjectName(QStringLiteral("goBtn"));
        // The program is launched detached, so the app neither waits for it nor owns it. A missing
        // program and a failed start both end in the same log line.
        QObject::connect(go, &QPushButton::clicked, go, [] {
            // The zoom area is the desktop's own setting.
            if (QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")).isEmpty()
                || !QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")}))
                velLog(QStringLiteral("无法打开系统的缩放设置：请在桌面的辅助功能设置中调整放大区域"));
        });
        layout->addWidget(go);
    }
    layout->addStretch();
    return cell;
}

QWidget *optionCell(int row, const QString &title)
{
    // Each case builds the widget for one cell kind from optionNodes. The pop-up cases pass their
    // tag and the stored index that the pop-up starts at.
    switch (row) {
    case 0: return popUpCell(title, 1003, {QStringLiteral("小"), QStringLiteral("中"), QStringLiteral("大")}, mkey().indexOfShumaguang());
    case 1: return colorCell(title);
    case 2: return popUpCell(title, 1004, {QStringLiteral("小"), QStringLiteral("中"), QStringLiteral("大")}, mkey().indexOfJuguangdeng());
    case 3: return switchCell(title);
    case 4: return textCell(title, QStringLiteral("放大区域可以在系统中设置"), true);
    case 5: return textCell(title, QStringLiteral("通过翻页笔”音量+“、”音量-“来操作"), false);
    case 6: return popUpCell(title, 1001, {QStringLiteral("普通话"), QStringLiteral("英语")}, mkey().indexOfSource());
    case 7: return popUpCell(title, 1005, {QStringLiteral("普通话"), QStringLiteral("英语")}, mkey().indexOfTransSource());
    case 8:
        return popUpCell(title, 1006, {QStringLiteral("不翻译"), QStringLiteral("简体中文"), QStringLiteral("英文")},
            mkey().indexOfTransTarget());
    // An unknown row gives no widget, and setItemWidget then leaves that option row without a
    // cell.
    default: return nullptr;
    }
}

} // namespace

void VelHomeViewController::init_mkeyViewUI()
{
    // Only texts are set here, so it can run again after a change of interface language.
    ui->LeftMKeyTitleLb->setText(rakAppLocalizedString(QStringLiteral("飞鼠键常用设置")));
    ui->VelFeishuPartTitleLb->setText(rakAppLocalizedString(QStringLiteral("常用功能")));
    ui->VelFeishuPartSubtitleLb->setText(
        rakAppLocalizedString(QStringLiteral("自定义设置常用功能，双击「 飞鼠键 」轮循切换。")));
    ui->VelFeishuAllTitleLb->setText(rakAppLocalizedString(QStringLiteral("飞鼠键设置")));
    ui->VelFeishuAllSubtitleLb->setText(rakAppLocalizedString(QStringLiteral("长按「 飞鼠键 」，来使用以下选择的功能 。")));
}

void VelHomeViewController::init_outlineView()
{
    QTreeWidget *outline = ui->outlineView;
    // The outline is set up again on each language change. The "wired" property makes the signal
    // connections below happen on the first call only, so no handler is connected twice.
    if (outline->property("wired").isNull()) {
        outline->setProperty("wired", true);
        // Options cannot be selected, so any selection is a function. Its visible row is rebuilt
        // from the tree, for example with function 3 expanded (three options), selecting function
        // 4 gives 1 + 1 + 1 + (1 + 3) = 7.
        connect(outline, &QTreeWidget::itemSelectionChanged, this, [this, outline] {
            const QList<QTreeWidgetItem *> selected = outline->selectedItems();
            if (selected.isEmpty())
                return;
            QTreeWidgetItem *item = selected.first();
            // The visible row, counting the options of the one expanded function.
            int row = 0;
            for (int i = 0; i < outline->topLevelItemCount(); ++i) {
                QTreeWidgetItem *function = outline->topLevelItem(i);
                if (function == item)
                    break;
                row += 1 + (function->isExpanded() ? function->childCount() : 0);
            }
            selectOutlineRow(row);
        });
        // Clicking a chip removes that common function, through mkeyCommandButtonAction.
        for (QPushButton *button : std::as_const(m_commandButtons))
            connect(button, &QPushButton::clicked, this, [this, button] { mkeyCommandButtonAction(button); });
        // The room below the outline reads as the panel's own white, not a frame.
        ui->scrollView->setFrameShape(QFrame::NoFrame);
        ui->scrollView->viewport()->setAutoFillBackground(false);
        ui->documentView->setAutoFillBackground(false);
        // Index 0 is the placeholder entry and adds nothing. Any other row adds the function it
        // names.
        connect(ui->mkey_commandButtonAdd, &QComboBox::activated, this, [this](int index) {
            if (index <= 0)
                return;
            const QString title = ui->mkey_commandButtonAdd->itemText(index);
            mkey_addButtonAction(title);
        });
    }
    // The items are rebuilt first, then the heights for the current function are applied, then the
    // chips and the add pop-up.
    rebuildOutline();
    autoLoadScrollViewHeight();
    mkey_loadButtons();
}

void VelHomeViewController::rebuildOutline()
{
    // New items and option cells, in the current language and with the
    // current settings. Never called from the outline's own signals: it
    // deletes the items they are about.
    QTreeWidget *outline = ui->outlineView;
    {
        // The blocker keeps clear() and the new items from firing the selection handler in the
        // middle of the rebuild.
        const QSignalBlocker blocker(outline);
        outline->clear();
        const QStringList keys = functionKeys();
        for (int i = 0; i < keys.size(); ++i) {
            auto *function = new QTreeWidgetItem(outline);
            // A function keeps its untranslated key, so reloadOutline can translate it again
            // without rebuilding.
            function->setData(0, Qt::UserRole, keys.at(i));
            function->setSizeHint(0, QSize(0, 44));
            for (const OptionNode &node : optionNodes().at(i)) {
                auto *option = new QTreeWidgetItem(function);
                // Options are settings of their function, never a function to choose.
                option->setFlags(Qt::ItemIsEnabled);
                option->setSizeHint(0, QSize(0, 40));
                // The cell kind is stored with the option. Its widget is made only when its
                // function is first expanded.
                option->setData(0, Qt::UserRole + 1, node.row);
            }
        }
    }
    reloadOutline();
}

void VelHomeViewController::reloadOutline()
{
    QTreeWidget *outline = ui->outlineView;
    const QSignalBlocker blocker(outline);
    // The current function gets the selected icon and is the only one expanded.
    const quint64 current = mkey().indexOfFunction();
    for (int i = 0; i < outline->topLevelItemCount(); ++i) {
        QTreeWidgetItem *function = outline->topLevelItem(i);
        function->setText(0, rakAppLocalizedString(function->data(0, Qt::UserRole).toString()));
        function->setIcon(0, QIcon(quint64(i) == current ? QStringLiteral(":/images/M键功能_选中")
                                                         : QStringLiteral(":/images/M键功能_未选中")));
    }
    expandOnly(int(current));
}

void VelHomeViewController::expandOnly(int function)
{
    QTreeWidget *outline = ui->outlineView;
    const QSignalBlocker blocker(outline);
    for (int i = 0; i < outline->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = outline->topLevelItem(i);
        const bool expand = i == function;
        item->setExpanded(expand);
        for (int c = 0; c < item->childCount(); ++c) {
            QTreeWidgetItem *option = item->child(c);
            // A cell is made once, the first time its function is expanded. Collapsed functions
            // keep any cells they already have.
            if (expand && !outline->itemWidget(option, 0)) {
                const OptionNode &node = optionNodes().at(i).at(c);
                outline->setItemWidget(option, 0, optionCell(node.row, QString::fromUtf8(node.title)));
            }
        }
    }
    // Nothing stays selected, so the next click on any function, even the same one, changes the
    // selection and reaches the handler.
    outline->clearSelection();
}

int VelHomeViewController::functionIndexForOutlineRow(int row, quint64 currentFunction)
{
    if (row < 0)
        return -1;
    // An index out of range expands nothing, so visible rows and function indexes coincide. The
    // index is logged and the row is taken as is.
    if (currentFunction > 5) {
        velLog(QStringLiteral("未知行 %1").arg(currentFunction));
        return row <= 5 ? row : -1;
    }
    const int current = int(currentFunction);
    // Rows up to and including the expanded function come before its options and equal their
    // function index.
    if (row <= current)
        return row;
    const int options = int(optionNodes().at(current).size());
    // The rows just below the current function are its options. For example, with current 1 (two
    // options), rows 2 and 3 give -1.
    if (row <= current + options)
        return -1;
    // Rows past the options are shifted back by the option count. With current 1, row 4 gives
    // function 2, and row 8 would give 6, which is out of range.
    const int function = row - options;
    return function <= 5 ? function : -1;
}

void VelHomeViewController::selectOutlineRow(int row)
{
    const quint64 current = mkey().indexOfFunction();
    const int function = functionIndexForOutlineRow(row, current);
    // An option row, or the function that is already current, changes nothing. Only the selection
    // is cleared, with signals blocked so that this does not call back in.
    if (function < 0 || quint64(function) == current) {
        const QSignalBlocker blocker(ui->outlineView);
        ui->outlineView->clearSelection();
        return;
    }
    mkey().setIndexOfFunction(quint64(function));
    reloadOutline();
    autoLoadScrollViewHeight();
}

void VelHomeViewController::autoLoadScrollViewHeight()
{
    // One pair per function: the outline's fixed height, then the document's minimum height. They
    // differ because each function shows a different number and kind of option cells.
    static const int heights[6][2] = {{370, 650}, {440, 720}, {400, 670}, {480, 760}, {400, 680}, {440, 720}};
    const quint64 index = mkey().indexOfFunction();
    // An index outside 0 to 5 leaves both heights as they were.
    if (index > 5)
        return;
    m_outlineHeight = heights[index][0];
    m_documentHeight = heights[index][1];
    ui->outlineView->setFixedHeight(m_outlineHeight);
    ui->documentView->setMinimumHeight(m_documentHeight);
}

QString VelHomeViewController::mkey_loadButtons()
{
    // The x position of the add pop-up after n chips, so it always sits right after the last chip.
    static const int leading[] = {50, 115, 210, 305, 400, 495};
    const QStringList all = mkey().readMkeyAllList();
    const QStringList list = model().mkeyList();
    // At most six chips are shown, even if the model holds more.
    const int n = int(qMin<qsizetype>(list.size(), 6));
    QComboBox *add = ui->mkey_commandButtonAdd;
    {
        const QSignalBlocker blocker(add);
        add->clear();
        // With no chips, the pop-up offers the whole list, its first entry included. Otherwise it
        // offers the first entry, then only the functions not chosen yet, each localized.
        if (n == 0) {
            add->addItems(all);
        } else {
            add->addItem(all.first());
            for (const QString &key : all.mid(1))
                if (!list.contains(key))
                    add->addItem(rakAppLocalizedString(key));
        }
        add->setCurrentIndex(0);
    }
    // With six chips, nothing is left to add and the pop-up is hidden.
    add->setVisible(n < 6);
    if (n < 6) {
        m_mkeyAddLeading = leading[n];
        add->move(m_mkeyAddLeading, add->y());
    }
    // A single chip is always the selected one.
    if (n == 1)
        mkey().setIndexOfCommandFunction(1);
    // These are the keys behind the visible chips, in order, so a chip's position maps back to its
    // key when it is clicked.
    m_commandButtonKeys = list.mid(0, n);
    const quint64 current = mkey().indexOfCommandFunction();
    QString title;
    // Longer English titles get a smaller type instead of being cut; all
    // chips share the one type the longest title needs, so they match.
    QFont chipFont;
    bool chipFontSet = false;
    for (int i = 0; i < n && i < m_commandButtons.size(); ++i) {
        QPushButton *button = m_commandButtons.at(i);
        QFont font = button->parentWidget() ? button->parentWidget()->font() : button->font();
        const QString text = rakAppLocalizedString(list.at(i));
        // The font shrinks in 0.5-point steps until the text fits inside the button less 10
        // pixels, stopping at 7 points.
        while (font.pointSizeF() > 7 && QFontMetrics(font).horizontalAdvance(text) > button->width() - 10)
            font.setPointSizeF(font.pointSizeF() - 0.5);
        // The smallest font wins. For example, if one chip needs 9 points and the others fit at
        // 11, every chip gets 9.
        if (!chipFontSet || font.pointSizeF() < chipFont.pointSizeF())
            chipFont = font;
        chipFontSet = true;
    }
    for (int i = 0; i < m_commandButtons.size(); ++i) {
        QPushButton *button = m_commandButtons.at(i);
        button->setVisible(i < n);
        if (i < n) {
            button->setText(rakAppLocalizedString(list.at(i)));
            button->setFont(chipFont);
            button->setToolTip(button->text());
        }
        // The command function index is 1-based, so chip i is selected when it equals i + 1, and 0
        // selects no chip.
        const bool selected = quint64(i + 1) == current;
        button->setProperty("selected", selected);
        button->setStyleSheet(QStringLiteral("QPushButton{border:none;border-image:url(:/images/%1);color:%2;}")
                                  .arg(selected ? QStringLiteral("M键常用_选中") : QStringLiteral("M键常用_正常"),
                                      selected ? QStringLiteral("#3a7afe") : QStringLiteral("#1d2129")));
        if (selected && i < n)
            title = button->text();
    }
    // The returned text is that of the selected visible chip, or empty when none is selected.
    return title;
}

void VelHomeViewController::mkey_addButtonAction(const QString &title)
{
    QStringList list = model().mkeyList();
    // The pop-up shows localized text, so it is mapped back to the stored key before the list is
    // checked.
    const QString key = keyForTitle(title);
    // A full list or a duplicate key is ignored, so the model never holds more than six or the
    // same function twice.
    if (list.size() >= 6 || list.contains(key))
        return;
    list.append(key);
    model().setMkeyList(list);
    mkey_loadButtons();
}

void VelHomeViewController::mkeyCommandButtonAction(QAbstractButton *sender)
{
    // The button is found by pointer in the chip list. Its position indexes the keys saved by the
    // last mkey_loadButtons.
    const int position = int(m_commandButtons.indexOf(static_cast<QPushButton *>(sender)));
    if (position < 0 || position >= m_commandButtonKeys.size())
        return;
    QStringList list = model().mkeyList();
    list.removeAll(m_commandButtonKeys.at(position));
    model().setMkeyList(list);
    // After a removal the first chip becomes selected, or none when the list is empty.
    mkey().setIndexOfCommandFunction(list.isEmpty() ? 0 : 1);
    mkey_loadButtons();
}

void VelHomeViewController::HadMkeyDoubleClickAction()
{
    const QStringList list = model().mkeyList();
    // With no common functions there is nothing to switch to.
    if (list.isEmpty())
        return;
    // The selection goes round the chips in order. For example, with three chips and chip 3
    // selected, next is 4, which wraps to 1.
    quint64 next = mkey().indexOfCommandFunction() + 1;
    if (next > quint64(list.size()))
        next = 1;
    mkey().setIndexOfCommandFunction(next);
    // Reloading the chips both moves the highlight and yields the new chip's localized title,
    // which then picks the M-key function.
    const QString title = mkey_loadButtons();
    Mkey_AsyncTitle(title);
    VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
    // The title is shown on the overlay and its dismissal is scheduled.
    hud.showSpeechView(title, 0, 0);
    hud.dismissSpeechView(2.0);
}

quint64 VelHomeViewController::Mkey_AsyncTitle(const QString &title)
{
    const QStringList keys = functionKeys();
    quint64 index = 0;
    for (int i = 0; i < keys.size(); ++i) {
        // The match is on the localized title, as the chips show it.
        if (rakAppLocalizedString(keys.at(i)) == title) {
            index = quint64(i);
            break;
        }
    }
    // An empty or unmatched title falls back to function 0.
    mkey().setIndexOfFunction(index);
    reloadOutline();
    autoLoadScrollViewHeight();
    return index;
}
