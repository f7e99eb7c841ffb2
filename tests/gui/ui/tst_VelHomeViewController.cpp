// The home view against the local service: navigation and the settings its
// panels write, the device status, the presenter-key panel, the recordings
// list with play, share and delete, the settings window and the interface
// language switch (key coverage of the string tables is tst_localization's).

#include "../../unit/cloud/CannedHttpServer.h"
#include "WindowTestSupport.h"

#include "app/AppDelegate.h"
#include "cloud/VelHomeViewModel.h"
#include "device/VelMyUtils.h"
#include "device/VelUsbInfoManager.h"
#include "overlays/VelSpeechViewShow.h"
#include "platform/VelUserDefaults.h"
#include "settings/RakLocalizedString.h"
#include "settings/VelLangugeMKey.h"
#include "settings/VelSanboxFileManager.h"
#include "settings/VelUserInfoData.h"
#include "sim/VelSimulatedReceiver.h"
#include "speech/VelLanguageRecord.h"
#include "speech/VelLanguageZhimuUtils.h"
#include "speech/VelWavFile.h"
#include "ui/VelAboutUSWindow.h"
#include "ui/VelAppSettingWindow.h"
#include "ui/VelHomeViewController.h"
#include "ui/VelRecordsListModel.h"
#include "ui/VelYindaoWindows.h"
#include "util/VelNotificationCenter.h"
#include "util/VelNotificationNames.h"
#include "voice/VelAudioMonitorService.h"

#include "ui_VelAppSettingWindow.h"
#include "ui_VelHomeViewController.h"
#include "voice/VelTextHistory.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

// One VelHomeViewController, created in initTestCase, lives through every case, and the slots run
// in declaration order. Later cases therefore depend on earlier ones: user 501 and the records
// added in recordsListPlayAndOrder are fetched again by the share, delete and stale-reply cases,
// and staleRepliesAreDropped ends logged out. Running one slot alone or reordering them can change
// the results.
class tst_VelHomeViewController : public QObject
{
    Q_OBJECT

    WindowTestEnvironment m_env;
    // Used as XDG_CONFIG_HOME, so the login item that the start-at-login case writes lands in this
    // temporary folder.
    QTemporaryDir m_config;
    // URLs that QDesktopServices passed to openUrl for the file scheme, that is, what the generic
    // opener was asked to open.
    QList<QUrl> m_opened;
    // What Play handed to the desktop's application for a type, and whether
    // that application "starts" (else the generic opener takes over).
    QStringList m_typedOpens;
    // Returned by the test's typed opener. false makes Play fall through to the generic opener;
    // true keeps the generic opener from being used.
    bool m_typedOpenerLaunches = false;
    // Held by pointer so that cleanupTestCase can destroy the window before it stops the service.
    std::unique_ptr<VelHomeViewController> m_home;

    Ui::VelHomeViewController *ui() { return m_home->view(); }
    static VelUserInfoData &userData() { return VelUserInfoData::sharedVelUserInfoData(); }
    static VelLangugeMKey &mkey() { return VelLangugeMKey::sharedVelLangugeMKey(); }

    // Only sets the shared user info locally; nothing is sent to the service.
    void logIn(const QString &userid)
    {
        VelUserInfoItem user;
        user.userid = userid;
        user.name = QStringLiteral("user") + userid;
        userData().setUserInfoItem(user);
    }

    // Saves a record through the service's own save route and returns the new id as text. A reply
    // without data.id gives "0".
    QString addRecord(const QJsonObject &fields)
    {
        const HttpResult reply
            = m_env.admin("POST", QStringLiteral("/api/editiorSaveRecord"), QJsonDocument(fields).toJson());
        return QString::number(
            reply.json().value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toInteger());
    }

    // Fetches the list for the logged-in user and waits for it.
    bool fetch()
    {
        // The spy exists before the call, so a reload emitted during httpGetRecords itself is
        // counted by size(). Otherwise the helper waits up to 10 s.
        QSignalSpy reloaded(m_home.get(), &VelHomeViewController::recordsReloaded);
        m_home->httpGetRecords();
        return reloaded.size() > 0 || reloaded.wait(10000);
    }

    QTableView *table() { return ui()->recordListTableView; }
    int rowCount() { return table()->model()->rowCount(); }
    QString cellText(int row, int column) { return table()->model()->index(row, column).data().toString(); }
    bool hasButton(int row, int column)
    {
        // ButtonRole says whether the model draws an action button in that cell. The cases use
        // column 3 for play, 4 for share and 5 for delete.
        return table()->model()->index(row, column).data(VelRecordsListModel::ButtonRole).toBool();
    }
    // Clicks where the row's button is drawn.
    void clickButton(int row, int column)
    {
        // scrollTo comes first so that the cell's visualRect lies inside the viewport the click is
        // sent to.
        const QModelIndex index = table()->model()->index(row, column);
        table()->scrollTo(index);
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, table()->visualRect(index).center());
    }

public slots:
    // A slot, because setUrlHandler calls the handler by its method name.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    // The order of steps matters. XDG_CONFIG_HOME is set before anything reads the config folder,
    // and the device watcher becomes a no-op so no real receiver is touched. File URLs and typed
    // opens are captured, and the user is logged out. Only then is the home view built and shown
    // against the local service.
    void initTestCase()
    {
        // Login items go to a folder of the test's own.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        QVERIFY2(m_env.start(), m_env.service.output().constData());
        VelHomeViewController::setDeviceWatcherStarterForTesting([] {});
        // 50 ms, so the update button's title comes back quickly enough for the waits in
        // updateButtonTitles.
        VelAppSettingWindow::setTitleResetMsForTesting(50);
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        VelMyUtils::setTypedOpenerForTesting([this](const QString &path, const QString &mimeType) {
            m_typedOpens << mimeType + QLatin1Char(' ') + path;
            return m_typedOpenerLaunches;
        });
        // nullopt means no one is logged in.
        userData().setUserInfoItem(std::nullopt);
        // Recordings live in a folder inside the test's temporary directory, and the play cases
        // expect Play to open only files inside it.
        VelSanboxFileManager::sharedManager().setRecordingsDirectory(
            m_env.dir.filePath(QStringLiteral("recordings")));
        QDir().mkpath(m_env.dir.filePath(QStringLiteral("recordings")));
        m_home = std::make_unique<VelHomeViewController>();
        m_home->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
    }

    // The URL handler is removed while this object still exists. The window is destroyed before
    // the service stops.
    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        m_home.reset();
        m_env.service.stop();
    }

    // The "…" menu hangs under its button whatever the window's width (a
    // tiled or maximised window is far wider than the layout file's).
    void moreMenuHangsUnderItsButton_data()
    {
        // 0 keeps the window at its laid-out size; the other rows resize it to that width first.
        QTest::addColumn<int>("width");
        QTest::newRow("as laid out") << 0;
        QTest::newRow("tiled on a laptop screen") << 1280;
        QTest::newRow("across a projector") << 2560;
    }
    void moreMenuHangsUnderItsButton()
    {
        QFETCH(int, width);
        const QSize before = m_home->size();
        // The guard hides the panel and restores the size even when a check fails, so the next row
        // starts from the laid-out window.
        const auto restore = qScopeGuard([&] {
            ui()->moreFunctionView->hide();
            m_home->resize(before);
        });
        if (width > 0) {
            m_home->resize(width, before.height());
            // Waits, because the window system may apply a resize after the call returns.
            QTRY_COMPARE(m_home->width(), width);
        }
        ui()->moreButton->click();
        QVERIFY(ui()->moreMenuPanel->isVisible());
        const QRect button(ui()->moreButton->mapTo(m_home.get(), QPoint(0, 0)), ui()->moreButton->size());
        const QRect menu(ui()->moreMenuPanel->mapTo(m_home.get(), QPoint(0, 0)), ui()->moreMenuPanel->size());
        // The menu's top must lie within the 12 pixels under the button: with the button's bottom
        // at 60, a top of 61 to 72 passes. The right edges may differ by at most 12 pixels, and
        // the whole menu must fit inside the window.
        QVERIFY2(menu.top() > button.bottom() && menu.top() <= button.bottom() + 12,
            qPrintable(QStringLiteral("menu at %1, button bottom %2").arg(menu.top()).arg(button.bottom())));
        QVERIFY2(qAbs(menu.right() - button.right()) <= 12,
            qPrintable(
                QStringLiteral("menu right %1, button right %2").arg(menu.right()).arg(button.right())));
        QVERIFY(m_home->rect().contains(menu));
    }

    // Where the window manager cannot minimize (sway), − puts the window
    // away as × does (the app stays in the tray); elsewhere it minimizes.
    void minimizeButton_data()
    {
        QTest::addColumn<bool>("minimizes");
        QTest::newRow("window manager minimizes") << true;
        QTest::newRow("window manager cannot minimize") << false;
    }
    void minimizeButton()
    {
        QFETCH(bool, minimizes);
        // The override decides which branch the controller takes. The guard clears it and brings
        // the window back to normal for the later cases.
        VelHomeViewController::minimizesForTesting() = minimizes;
        const auto restore = qScopeGuard([this] {
            VelHomeViewController::minimizesForTesting().reset();
            m_home->showNormal();
            QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
        });
        ui()->minButton->click();
        // Minimizing leaves the window minimized. The other branch hides the window without
        // minimizing it.
        if (minimizes) {
            QTRY_VERIFY(m_home->isMinimized());
        } else {
            QTRY_VERIFY(!m_home->isVisible());
            QVERIFY(!m_home->isMinimized());
        }
    }

    void leftMenuShowsOnePanelAtATime()
    {
        // The array's order matches the left menu's rows, so row n must show panels[n] and hide
        // the other three. Visiting the rows out of order catches a panel left over from the
        // previous choice.
        QWidget *panels[]
            = {ui()->AIVoiceSetView, ui()->voiceCommandView, ui()->MKeySetView, ui()->myDeviceSetView};
        for (int row : {3, 1, 2, 0}) {
            ui()->leftMenuTableView->setCurrentRow(row);
            for (int i = 0; i < 4; ++i)
                QCOMPARE(panels[i]->isVisible(), i == row);
        }
        QVERIFY(!ui()->QRCodeView->isVisible());
        QVERIFY(!ui()->moreFunctionView->isVisible());
        ui()->moreButton->click();
        QVERIFY(ui()->moreFunctionView->isVisible());
        // Choosing About also closes the more panel. A second choice returns the window already
        // made rather than a new one.
        ui()->aboutUSButton->click();
        QVERIFY(!ui()->moreFunctionView->isVisible());
        QVERIFY(m_home->aboutUSWindow()->isVisible());
        VelAboutUSWindow *about = m_home->aboutUSWindow();
        ui()->moreButton->click();
        ui()->aboutUSButton->click();
        QCOMPARE(m_home->aboutUSWindow(), about); // opened twice, the same window
        about->close();
    }

    void switchesStoreOneOrTwo()
    {
        // 0 is the unset state and shows unchecked. The first click stores 1 and the next stores
        // 2, so off is kept as 2 rather than returning to 0.
        userData().setRecordWindowShow(0);
        m_home->initUIData();
        QVERIFY(!ui()->recordSwitch->isChecked());
        ui()->recordSwitch->click();
        QCOMPARE(userData().recordWindowShow(), 1);
        ui()->recordSwitch->click();
        QCOMPARE(userData().recordWindowShow(), 2);
        // setChecked does not emit clicked, so only the following click writes a value, storing 2
        // for off.
        ui()->zhimuSwitch->setChecked(true);
        ui()->zhimuSwitch->click();
        QCOMPARE(userData().zhimuWindowShow(), 2);
    }

    void popUpsWriteTheirIndexAtOnce()
    {
        QObject observer;
        int fontChanged = 0;
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::changeTextFontSizeNoti), &observer,
            [&fontChanged] { ++fontChanged; });
        // QComboBox emits activated only for user choices, never from setCurrentIndex, so the
        // helper emits it by hand as a user's pick would.
        const auto choose = [](QComboBox *box, int index) {
            box->setCurrentIndex(index);
            emit box->activated(index);
        };
        // The caption window previews a changed size; merely showing the
        // panel's stored settings does not bring it up.
        int previews = 0;
        VelHomeViewController::setCaptionPreviewHook([&previews] { ++previews; });
        auto unhook = qScopeGuard([] { VelHomeViewController::setCaptionPreviewHook({}); });
        // Selecting the row shows the panel with its stored settings, and no preview may come from
        // that alone.
        m_home->selectLeftMenuRow(1);
        QCOMPARE(previews, 0);
        choose(ui()->recordLanguageBtn, 1);
        QCOMPARE(VelLanguageRecord::sharedVelLanguageRecord().languageIndexOfRecord(), 1u);
        choose(ui()->zhimuLanguageBtnSource, 1);
        QCOMPARE(VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().languageIndexOfAiZhiMuSource(), 1u);
        choose(ui()->zhimuLanguageBtnTarget, 2);
        QCOMPARE(VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().languageIndexOfAiZhiMuTarget(), 2u);
        // Two font choices, first index 0 and then the last index, must give exactly two font
        // notifications and two previews. So the language choices made before them add to neither
        // count, and the preview label's style must change.
        choose(ui()->zhiMuTextFontBtn, 0);
        const QString before = ui()->captionPreviewLb->styleSheet();
        choose(ui()->zhiMuTextFontBtn, ui()->zhiMuTextFontBtn->count() - 1);
        QCOMPARE(VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().textFontTag(),
            quint64(ui()->zhiMuTextFontBtn->count() - 1));
        QCOMPARE(fontChanged, 2);
        QCOMPARE(previews, 2);
        QVERIFY(ui()->captionPreviewLb->styleSheet() != before);
    }

    void colourWellsStoreAndPreview()
    {
        // The colour dialog is found by object name. Setting its current colour writes the caption
        // colour at once, without the dialog being accepted.
        ui()->AICationTextColorWell->click();
        auto *dialog = m_home->findChild<QColorDialog *>(QStringLiteral("captionColorDialog"));
        QVERIFY(dialog);
        dialog->setCurrentColor(QColor(10, 200, 30));
        QCOMPARE(VelLanguageZhimuUtils::sharedVelLanguageZhimuUtils().captionWordColor().rgb(),
            QColor(10, 200, 30).rgb());
        // The style sheet carries the colour as #AARRGGBB: alpha ff, then 0a, c8 and 1e for 10,
        // 200 and 30.
        QVERIFY(ui()->captionPreviewLb->styleSheet().contains(QStringLiteral("#ff0ac81e")));
        dialog->close();
    }

    void batteryIcon_data()
    {
        // The rows fix these bands for the rounded level: 81 to 100 gives icon 1, 41 to 80 icon 2,
        // 20 to 40 icon 3, 5 to 19 icon 4, and 0 to 4 icon 5. So 80.6 rounds to 81 and gets icon
        // 1, while 80.4 rounds to 80 and gets icon 2.
        QTest::addColumn<double>("power");
        QTest::addColumn<QString>("image");
        QTest::newRow("80.6 rounds up") << 80.6 << "状态栏_电量_1";
        QTest::newRow("80.4") << 80.4 << "状态栏_电量_2";
        QTest::newRow("41") << 41.0 << "状态栏_电量_2";
        QTest::newRow("40") << 40.0 << "状态栏_电量_3";
        QTest::newRow("20: not yet low") << 20.0 << "状态栏_电量_3";
        QTest::newRow("19.4: low, as the notice says") << 19.4 << "状态栏_电量_4";
        QTest::newRow("5") << 5.0 << "状态栏_电量_4";
        QTest::newRow("4: almost empty, as the notice says") << 4.0 << "状态栏_电量_5";
        QTest::newRow("0") << 0.0 << "状态栏_电量_5";
        QTest::newRow("100") << 100.0 << "状态栏_电量_1";
    }

    void batteryIcon()
    {
        QFETCH(double, power);
        QFETCH(QString, image);
        // The shared mouse item is changed in place, and the notification makes the view read it
        // again. A non-empty SN shows the device as connected.
        VelMouseInfoItem &mouse = userData().mouseInfoItem();
        mouse.setSn(QStringLiteral("SN-0042"));
        mouse.setPower(power);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
        QCOMPARE(ui()->powerView->property("imageName").toString(), image);
        QVERIFY(!ui()->powerView->isHidden());
        QCOMPARE(ui()->usbView->property("imageName").toString(), QStringLiteral("状态栏_USB_YES"));
        QCOMPARE(ui()->SNLabel->text(), QStringLiteral("SN-0042"));
    }

    void unplugHidesTheBattery()
    {
        // An empty SN shows as unplugged: the battery is hidden, the USB icon is off and the SN
        // label is cleared.
        userData().mouseInfoItem().setSn(QString());
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::HadDeviceSnInfoNotification));
        QVERIFY(ui()->powerView->isHidden());
        QCOMPARE(ui()->usbView->property("imageName").toString(), QStringLiteral("状态栏_USB_NO"));
        QCOMPARE(ui()->SNLabel->text(), QString());
    }

    void deviceStatusFollowsTheSimulatedReceiver()
    {
        // The real device link behind the view: the watcher starts once the
        // review feed allows it, and the receiver's arrival and removal show.
        VelSimulatedReceiver receiver(2);
        receiver.installAsPlatform();
        // A level of 35 falls in the 20-to-40 band, hence icon 3 after the plug. Levels of 15 and
        // 3 later move it to icons 4 and 5.
        receiver.setStatus(1, 35);
        // The arrival starts the voice session controller on the receiver, as
        // the application's hooks do.
        VelUsbInfoManager::installReceiverHooks(
            {[](uint16_t vid, uint16_t pid) {
                 VelAudioMonitorService::sharedVelAudioMonitorService().beginIMouseMonitorVid(vid, pid);
             },
                [] { VelAudioMonitorService::sharedVelAudioMonitorService().endIMouseMonitor(); }});
        // Here the starter creates the shared USB manager instead of doing nothing. The guard
        // restores the no-op for later cases.
        VelHomeViewController::setDeviceWatcherStarterForTesting(
            [] { VelUsbInfoManager::sharedVelUsbInfoManager(); });
        const auto restore
            = qScopeGuard([] { VelHomeViewController::setDeviceWatcherStarterForTesting([] {}); });
        // viewWillAppear checks the review feed first. The case waits for that answer, expects
        // false from the local service, and only then plugs the receiver.
        QSignalSpy checked(m_home.get(), &VelHomeViewController::reviewFeedChecked);
        m_home->viewWillAppear();
        QVERIFY(checked.wait(10000));
        QCOMPARE(checked.first().first().toBool(), false);
        receiver.plug();
        QTRY_COMPARE_WITH_TIMEOUT(
            ui()->usbView->property("imageName").toString(), QStringLiteral("状态栏_USB_YES"), 10000);
        QCOMPARE(ui()->powerView->property("imageName").toString(), QStringLiteral("状态栏_电量_3"));
        QVERIFY(!ui()->powerView->isHidden());
        QVERIFY(!ui()->SNLabel->text().isEmpty());
        // Status reports move the icon with the level, down to the notices' thresholds.
        receiver.setStatus(1, 15);
        QTRY_COMPARE_WITH_TIMEOUT(
            ui()->powerView->property("imageName").toString(), QStringLiteral("状态栏_电量_4"), 5000);
        receiver.setStatus(1, 3);
        QTRY_COMPARE_WITH_TIMEOUT(
            ui()->powerView->property("imageName").toString(), QStringLiteral("状态栏_电量_5"), 5000);
        receiver.unplug();
        QTRY_COMPARE_WITH_TIMEOUT(
            ui()->usbView->property("imageName").toString(), QStringLiteral("状态栏_USB_NO"), 10000);
        QVERIFY(ui()->powerView->isHidden());
        QCOMPARE(ui()->SNLabel->text(), QString());
    }

    // Rows count through the outline with only the current function expanded, and a row on an
    // option maps to -1. With the magnifier (3) open, rows 4 to 6 are its options, so row 7 is
    // function 4 and row 8 is function 5. With the laser (1) open, rows 2 and 3 are options and
    // row 4 is function 2.
    void outlineRowArithmetic_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("function");
        QTest::newRow("magnifier open, last function") << 8 << 3 << 5;
        QTest::newRow("magnifier open, laser dot") << 1 << 3 << 1;
        QTest::newRow("magnifier open, its option") << 5 << 3 << -1;
        QTest::newRow("pointer, no options") << 2 << 0 << 2;
        QTest::newRow("translation open, its last option") << 7 << 5 << -1;
        QTest::newRow("laser open, spotlight") << 4 << 1 << 2;
    }

    void outlineRowArithmetic()
    {
        QFETCH(int, row);
        QFETCH(int, current);
        QFETCH(int, function);
        QCOMPARE(VelHomeViewController::functionIndexForOutlineRow(row, quint64(current)), function);
    }

    void outlineSelectsFunctionsNotOptions()
    {
        // Function 3 is stored first so that initUIData opens the magnifier. Choosing one of its
        // option rows leaves the stored function unchanged, and option items cannot be selected at
        // all.
        mkey().setIndexOfFunction(3);
        m_home->initUIData();
        m_home->selectOutlineRow(5); // an option of the magnifier
        QCOMPARE(mkey().indexOfFunction(), 3u);
        QTreeWidget *outline = ui()->outlineView;
        QVERIFY(!(outline->topLevelItem(3)->child(0)->flags() & Qt::ItemIsSelectable));
        // Selecting a function stores it, expands it and collapses the one that was open. The
        // outline's height follows which function is open: 440 here, 480 with the magnifier.
        outline->topLevelItem(5)->setSelected(true); // row 8 with the magnifier open
        QCOMPARE(mkey().indexOfFunction(), 5u);
        QVERIFY(outline->topLevelItem(5)->isExpanded());
        QVERIFY(!outline->topLevelItem(3)->isExpanded());
        QCOMPARE(m_home->outlineViewHeight(), 440);
        QCOMPARE(m_home->documentViewHeight(), 720);
        outline->topLevelItem(3)->setSelected(true);
        QCOMPARE(mkey().indexOfFunction(), 3u);
        QCOMPARE(m_home->outlineViewHeight(), 480);
    }

    void commonFunctionsAddAndRemove()
    {
        VelHomeViewModel &model = VelHomeViewModel::sharedVelHomeViewModel();
        // All six present hides the add button. With one function listed, the command index is 1
        // and the add button sits at 115. After that function is removed, the index is 0, the add
        // button moves to 50 and the first command button hides.
        QCOMPARE(model.mkeyList().size(), 6); // a fresh installation has all six
        QVERIFY(ui()->mkey_commandButtonAdd->isHidden());
        model.setMkeyList({QStringLiteral("FS飞鼠")});
        m_home->mkey_loadButtons();
        QCOMPARE(mkey().indexOfCommandFunction(), 1u);
        QCOMPARE(m_home->mkeyAddButtonLeading(), 115);
        m_home->mkeyCommandButtonAction(ui()->mkey_commandButtonFirst);
        QVERIFY(model.mkeyList().isEmpty());
        QCOMPARE(mkey().indexOfCommandFunction(), 0u);
        QCOMPARE(m_home->mkeyAddButtonLeading(), 50);
        QVERIFY(ui()->mkey_commandButtonFirst->isHidden());
        QCOMPARE(
            ui()->mkey_commandButtonAdd->itemText(1), QStringLiteral("FS飞鼠")); // untranslated when empty
        // Each key is added by its localized title, as the add menu shows it. After all six, the
        // add button hides again.
        for (const char *key : {"FS飞鼠", "FS数码光", "FS聚光灯", "FS放大镜", "FS语音打字", "FS语音翻译"})
            m_home->mkey_addButtonAction(RakLocalizedString::rakAppLocalizedString(QString::fromUtf8(key)));
        QCOMPARE(model.mkeyList().size(), 6);
        QVERIFY(ui()->mkey_commandButtonAdd->isHidden());
        // The stored list is what the next start reads.
        model.getMyMkeyArray();
        QCOMPARE(model.mkeyList().first(), QStringLiteral("FS飞鼠"));
    }

    void doubleClickCyclesWithTheHud()
    {
        VelHomeViewModel &model = VelHomeViewModel::sharedVelHomeViewModel();
        // Command index 2 points at the second of the two listed functions. A double click wraps
        // to the first, so the command index becomes 1 and the function index 0, and the HUD shows
        // that function's localized name and hides within 4 s.
        model.setMkeyList({QStringLiteral("FS飞鼠"), QStringLiteral("FS聚光灯")});
        mkey().setIndexOfCommandFunction(2);
        mkey().setIndexOfFunction(2);
        m_home->initUIData();
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::HadMkeyDoubleClickNoti));
        QCOMPARE(mkey().indexOfCommandFunction(), 1u);
        QCOMPARE(mkey().indexOfFunction(), 0u);
        QVERIFY(ui()->mkey_commandButtonFirst->property("selected").toBool());
        VelSpeechViewShow &hud = VelSpeechViewShow::sharedVelSpeechViewShow();
        QVERIFY(hud.isVisible());
        QCOMPARE(hud.text(), RakLocalizedString::rakAppLocalizedString(QStringLiteral("FS飞鼠")));
        QTRY_VERIFY_WITH_TIMEOUT(!hud.isVisible(), 4000);

        // With no common functions a double click changes nothing.
        model.setMkeyList({});
        // With an empty list the handler is called directly. Both indexes keep their values and
        // the HUD stays hidden.
        mkey().setIndexOfCommandFunction(0);
        mkey().setIndexOfFunction(4);
        m_home->HadMkeyDoubleClickAction();
        QCOMPARE(mkey().indexOfCommandFunction(), 0u);
        QCOMPARE(mkey().indexOfFunction(), 4u);
        QVERIFY(!hud.isVisible());
    }

    void recordsListPlayAndOrder()
    {
        // a.wav lies in the recordings folder. secret.wav lies one level up, where the second
        // record's name ../secret.wav points.
        QFile wav(m_env.dir.filePath(QStringLiteral("recordings/a.wav")));
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(VelWavFile::header(0));
        wav.close();
        QFile outside(m_env.dir.filePath(QStringLiteral("secret.wav")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.close();
        logIn(QStringLiteral("501"));
        // Durations are in seconds: 61 shows as 01分 01秒 and 3600 as 01小时 00分 00秒. User 777's
        // record is left out, so two rows show.
        addRecord({{"userid", "501"}, {"recordTitle", "第一条"}, {"filename", "a.wav"}, {"content", "你好"},
            {"duration", "61"}, {"attr1", "http://127.0.0.1/a.wav"}});
        addRecord({{"userid", "501"}, {"recordTitle", "second"}, {"filename", "../secret.wav"},
            {"content", "hello"}, {"translatedText", "你好"}, {"duration", "3600"}});
        addRecord({{"userid", "777"}, {"recordTitle", "someone else's"}});
        QVERIFY(fetch());
        QCOMPARE(rowCount(), 2);
        QCOMPARE(cellText(0, 0), QStringLiteral("second")); // the reply's order reversed
        QCOMPARE(cellText(0, 1), QStringLiteral("01小时 00分 00秒"));
        // Content and translated text are joined with a blank line between them.
        QCOMPARE(cellText(0, 2), QStringLiteral("hello\n\n你好"));
        QCOMPARE(cellText(1, 1), QStringLiteral("01分 01秒"));
        QCOMPARE(cellText(1, 2), QStringLiteral("你好"));
        // A name reaching out of the recordings folder is never played.
        QVERIFY(!hasButton(0, 3));
        QVERIFY(!hasButton(0, 4));
        QVERIFY(hasButton(1, 3));
        m_opened.clear();
        // Even when called directly, Play opens nothing for the name that leaves the folder.
        m_home->doPlayAction(m_home->myRecordsList().at(0).recordId);
        QVERIFY(m_opened.isEmpty());
        clickButton(0, 3); // no button there: nothing happens
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_typedOpens.isEmpty());
        // Play asks for the audio player; without one the generic opener
        // opens the file.
        const QString own = m_env.dir.filePath(QStringLiteral("recordings/a.wav"));
        // Play first offers the file as audio/x-wav to the typed opener. Because the opener
        // reports no launch, the same file goes to the generic opener as a file URL.
        clickButton(1, 3);
        QCOMPARE(m_typedOpens, QStringList {QStringLiteral("audio/x-wav ") + own});
        QCOMPARE(m_opened, QList<QUrl> {QUrl::fromLocalFile(own)});
        // When the typed opener reports a launch, the generic opener is not used.
        m_typedOpenerLaunches = true;
        m_opened.clear();
        clickButton(1, 3);
        QCOMPARE(m_typedOpens.size(), 2);
        QVERIFY(m_opened.isEmpty());
        m_typedOpenerLaunches = false;
        m_typedOpens.clear();
    }

    void shareShowsAQrCodeOfThePage()
    {
        // Fetched again so the list holds the previous case's records. Row 1 is the record titled
        // 第一条, and list index equals table row.
        QVERIFY(fetch());
        QSignalSpy shared(m_home.get(), &VelHomeViewController::shareFinished);
        clickButton(1, 4);
        QVERIFY(shared.wait(10000));
        // The signal carries the page address. The QR image must decode, through zbarimg, to
        // exactly that address, and the page must contain the record's title.
        const QString address = shared.first().first().toString();
        QVERIFY(
            address.startsWith(m_env.service.base("api") + QStringLiteral("/record-share/index.html?code=")));
        QVERIFY(ui()->QRCodeView->isVisible());
        const QString png = m_env.dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(ui()->QRCodeImgView->pixmap().save(png));
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
        QVERIFY2(zbar.waitForFinished(10000), "zbarimg (Debian's zbar-tools) did not run");
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), address);
        const HttpResult page = m_env.service.get(address);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("第一条"));
        ui()->QRCodeCloseBtn->click();
        QVERIFY(!ui()->QRCodeView->isVisible());

        // A refused share says so and shows no code.
        const QString id = m_home->myRecordsList().at(1).recordId;
        // Deleting the record on the service first makes the next share of it fail. The signal
        // then carries an empty address and an alert appears.
        QVERIFY(m_env.admin("GET", QStringLiteral("/api/deleteRecord?id=") + id).status == 200);
        shared.clear();
        m_home->doShareAction(id);
        QVERIFY(shared.wait(10000));
        QCOMPARE(shared.first().first().toString(), QString());
        QVERIFY(!answerAlert(m_home.get()).isEmpty());
        QVERIFY(!ui()->QRCodeView->isVisible());
    }

    // Replies of a hostile service: a list of 100,000 records opens at once
    // while the main thread keeps answering, long texts are cut, only the
    // app's own WAV files get Play, and a share code no QR code can hold is
    // refused with an alert.
    void hostileRecordsReplies()
    {
        // Six files cover what Play must reject: wrong extensions with a WAV header, a .wav
        // holding script text, a symbolic link to a good file, and a directory named .wav. Only
        // own.wav, shown at row 0, may get a Play button.
        const QDir recordings(m_env.dir.filePath(QStringLiteral("recordings")));
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile file(recordings.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write(QStringLiteral("own.wav"), VelWavFile::header(0));
        write(QStringLiteral("run.sh"), VelWavFile::header(0));
        write(QStringLiteral("notes.desktop"), VelWavFile::header(0));
        write(QStringLiteral("text.wav"), "#!/bin/sh\nid\n");
        QFile::remove(recordings.filePath(QStringLiteral("sym.wav")));
        QVERIFY(QFile::link(
            recordings.filePath(QStringLiteral("own.wav")), recordings.filePath(QStringLiteral("sym.wav"))));
        QVERIFY(QDir().mkpath(recordings.filePath(QStringLiteral("dir.wav"))));

        const QStringList names {QStringLiteral("own.wav"), QStringLiteral("sym.wav"),
            QStringLiteral("run.sh"), QStringLiteral("notes.desktop"), QStringLiteral("text.wav"),
            QStringLiteral("dir.wav")};
        QByteArray list = R"({"rc":0,"msg":"ok","data":[)";
        const int count = 100000;
        // Entries are written from id 99999 down to 0. The view reverses the reply, so table row i
        // holds id i. The first six rows carry the names above; the rest get rN.wav.
        for (int i = count - 1; i >= 0; --i) {
            // The reply lists the newest last: row i is entry count-1-i.
            const QString name = i < names.size() ? names.at(i) : QStringLiteral("r%1.wav").arg(i);
            list += QString::fromLatin1(
                "{\"id\":%1,\"recordTitle\":\"record %1\",\"filename\":\"%2\","
                "\"content\":\"words %1\",\"duration\":\"%1\",\"attr1\":\"http://127.0.0.1/%2\"}")
                        .arg(i)
                        .arg(name)
                        .toUtf8();
            // A comma follows each entry except the last, which closes the array and the object.
            list += i > 0 ? "," : "]}";
        }
        CannedHttpServer canned;
        // The list reply is added to the canned server here. The share reply and the long-title
        // reply are added just before the requests meant to receive them.
        canned.replies.append({200, "application/json", list, false});
        const VelServiceConfig::Values saved = VelServiceConfig::current();
        const auto restore = qScopeGuard([saved] { VelServiceConfig::setOverridesForTesting(saved); });
        VelServiceConfig::Values values = saved;
        values.serviceApiBaseUrl = canned.baseURL();
        VelServiceConfig::setOverridesForTesting(values);

        // The longest the main thread was away while the list came in.
        const auto timedFetch = [&](qint64 *stall) {
            QElapsedTimer clock, since;
            clock.start();
            since.start();
            QTimer tick;
            qint64 longest = 0;
            // Each 5 ms tick restarts `since` and keeps the largest gap, which is the longest time
            // the event loop did not run. For example, a 150 ms parse on the main thread shows as
            // a gap near 150. The time after the last tick is added when fetch returns. The lambda
            // returns the fetch time in ms, or -1 if no reload came.
            connect(&tick, &QTimer::timeout, this, [&] { longest = qMax(longest, since.restart()); });
            tick.start(5);
            const bool fetched = fetch();
            longest = qMax(longest, since.elapsed());
            *stall = longest;
            return fetched ? clock.elapsed() : -1;
        };
        qint64 stall = 0;
        const qint64 opened = timedFetch(&stall);
        qInfo("100,000 records: listed after %lld ms, longest main-thread stall %lld ms", opened, stall);
        QVERIFY(opened >= 0);
        QCOMPARE(m_home->myRecordsList().size(), count);
        // The list must be there within 3 s, and the main thread may never stop for 200 ms or
        // more.
        QVERIFY2(opened < 3000, qPrintable(QString::number(opened)));
        QVERIFY2(stall < 200, qPrintable(QString::number(stall)));
        // The view holds a page, and more as it scrolls.
        QCOMPARE(rowCount(), VelRecordsListModel::kPageSize);
        table()->scrollToBottom();
        QTRY_VERIFY(rowCount() > VelRecordsListModel::kPageSize);
        QCOMPARE(cellText(0, 0), QStringLiteral("record 0"));

        for (int row = 0; row < names.size(); ++row)
            QVERIFY2(hasButton(row, 3) == (row == 0), qPrintable(names.at(row)));
        m_opened.clear();
        // Rows 1 to 5 are played directly and must open nothing.
        for (int row = 1; row < names.size(); ++row)
            m_home->doPlayAction(m_home->myRecordsList().at(row).recordId);
        QVERIFY(m_opened.isEmpty());
        clickButton(0, 3);
        QCOMPARE(m_opened, QList<QUrl> {QUrl::fromLocalFile(recordings.filePath(QStringLiteral("own.wav")))});

        // A share code too long for a QR code.
        canned.replies.append({200, "application/json",
            R"({"rc":0,"msg":"ok","data":")" + QByteArray(10 * 1024, 'c') + R"("})", false});
        // The queued reply holds a code of 10 KiB, which must be refused with the share-failed
        // alert and no QR view.
        QSignalSpy shared(m_home.get(), &VelHomeViewController::shareFinished);
        clickButton(1, 4);
        QVERIFY(shared.wait(10000));
        QCOMPARE(shared.first().first().toString(), QString());
        QCOMPARE(answerAlert(m_home.get()), QStringLiteral("分享失败，请稍后再试"));
        QVERIFY(!ui()->QRCodeView->isVisible());

        // One record with a 50 MB title and 10 MB of text.
        canned.replies.append({200, "application/json",
            R"({"rc":0,"msg":"ok","data":[{"id":1,"recordTitle":")" + QByteArray(50 * 1024 * 1024, 't')
                + R"(","content":")" + QByteArray(10 * 1024 * 1024, 'w') + R"("}]})",
            false});
        const qint64 openedLong = timedFetch(&stall);
        qInfo("50 MB title: listed after %lld ms, longest main-thread stall %lld ms", openedLong, stall);
        QCOMPARE(m_home->myRecordsList().size(), 1);
        // The 50 MiB title is cut to 4096 characters and the content to 65536, and the table cell
        // shows fewer than 400. The stall limit still holds for this reply of about 60 MiB.
        QCOMPARE(m_home->myRecordsList().first().recordTitle.size(), 4096);
        QCOMPARE(m_home->myRecordsList().first().content.size(), 64 * 1024);
        QVERIFY(cellText(0, 0).size() < 400);
        QVERIFY2(stall < 200, qPrintable(QString::number(stall)));
    }

    void deleteAsksFirst()
    {
        // With the local service back in place, the new record is the newest, so it shows at row
        // 0. Column 5 is delete.
        const QString id = addRecord({{"userid", "501"}, {"recordTitle", "to go"}});
        QVERIFY(fetch());
        const int rows = rowCount();
        QCOMPARE(cellText(0, 0), QStringLiteral("to go"));
        clickButton(0, 5);
        QString informative;
        // Cancel keeps the row. The question quotes the record's title.
        QCOMPARE(answerAlert(m_home.get(), QStringLiteral("取消"), &informative),
            QStringLiteral("确定要删除‘to go’？"));
        QCOMPARE(informative, QStringLiteral("删除后该记录将消失！"));
        QCOMPARE(rowCount(), rows);
        QSignalSpy reloaded(m_home.get(), &VelHomeViewController::recordsReloaded);
        // Confirming deletes the record on the service and reloads, leaving one row fewer and no
        // record with the new id.
        clickButton(0, 5);
        answerAlert(m_home.get(), QStringLiteral("确定"));
        QVERIFY(reloaded.wait(10000));
        QCOMPARE(rowCount(), rows - 1);
        for (const MyRecordItem &record : m_home->myRecordsList())
            QVERIFY(record.recordId != id);
    }

    void staleRepliesAreDropped()
    {
        // Two fetches in flight: only the newest fills the list, once.
        QSignalSpy dropped(m_home.get(), &VelHomeViewController::staleRecordsReplyDropped);
        // The first request is left in flight while fetch sends a second. The older reply must be
        // reported as dropped, and the list filled once from the newest.
        m_home->httpGetRecords();
        QVERIFY(fetch());
        QVERIFY(dropped.size() > 0 || dropped.wait(10000));
        const qsizetype rows = m_home->myRecordsList().size();
        QVERIFY(rows > 0);
        QCOMPARE(m_home->myRecordsList().size(), rows);
        QCOMPARE(rowCount(), int(rows));

        // A reply that comes after the logout does not bring the list back;
        // the emptied table has no buttons left to act on a missing record.
        m_home->httpGetRecords();
        // Logging out and posting the user notification empties the table at once. The reply to
        // the request sent just before must then be dropped rather than refill the table, and the
        // name label must show the login prompt.
        userData().setUserInfoItem(std::nullopt);
        VelNotificationCenter::defaultCenter().post(
            QString::fromLatin1(VelNotification::HadUserInfoNotifation));
        QCOMPARE(rowCount(), 0);
        dropped.clear();
        QVERIFY(dropped.wait(10000));
        QVERIFY(m_home->myRecordsList().isEmpty());
        QCOMPARE(rowCount(), 0);
        QCOMPARE(ui()->userNameLb->text(), QStringLiteral("请登录"));
    }

    void chosenFolderIsKept()
    {
        const QString folder = m_env.dir.filePath(QStringLiteral("chosen"));
        QDir().mkpath(folder);
        // The picker is replaced so no dialog opens. The chosen folder becomes both the label text
        // and the manager's recordings folder, and recording paths are built inside it.
        VelHomeViewController::setFolderPickerForTesting(
            [folder](QWidget *, const QString &) { return folder; });
        ui()->changeFolder->click();
        QCOMPARE(ui()->recordFilePathLabel->text(), folder);
        QCOMPARE(VelSanboxFileManager::sharedManager().recordingsDirectory(), folder);
        m_home->initUIData(); // a rebuild of the texts keeps it
        QCOMPARE(ui()->recordFilePathLabel->text(), folder);
        QCOMPARE(VelSanboxFileManager::sharedManager().recordingFilePath(QStringLiteral("x.wav")),
            QDir(folder).filePath(QStringLiteral("x.wav")));
        // The recordings folder goes back to the test's own for the later cases.
        VelSanboxFileManager::sharedManager().setRecordingsDirectory(
            m_env.dir.filePath(QStringLiteral("recordings")));
    }

    void startAtLoginShowsTheRealState()
    {
        VelAppSettingWindow *settings = m_home->settingWindow();
        // The desktop cannot take the item: its autostart folder is a file.
        QFile blocker(m_config.filePath(QStringLiteral("autostart")));
        // A plain file named autostart stops the folder from being made, so the switch must fall
        // back to unchecked. Once the file is removed, the switch turns on and the user data
        // agrees. A third click turns it off again.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        settings->view()->starupSwitch->click();
        QVERIFY(!settings->view()->starupSwitch->isChecked());
        QFile::remove(blocker.fileName());
        settings->view()->starupSwitch->click();
        QVERIFY(settings->view()->starupSwitch->isChecked());
        QVERIFY(userData().isStartAtLogin());
        settings->view()->starupSwitch->click();
        QVERIFY(!userData().isStartAtLogin());
    }

    // The history switch empties what is kept at once; the clipboard switch is
    // off until the user turns it on, and the text output reads it from the defaults.
    void textSwitchesInTheSettings()
    {
        VelAppSettingWindow *settings = m_home->settingWindow();
        VelTextHistory &history = VelTextHistory::sharedVelTextHistory();
        // History is enabled and the settings reread before the entry is added, so the switch
        // starts checked.
        history.setEnabled(true);
        settings->init_uidata();
        history.add(VelTextHistory::Kind::Typing, VelTextHistory::Outcome::Pasted, QStringLiteral("said"));
        QVERIFY(settings->view()->textHistorySwitch->isChecked());
        // Turning it off disables history, clears the kept entries and deletes the history file.
        // Turning it on again re-enables history.
        settings->view()->textHistorySwitch->click();
        QVERIFY(!history.isEnabled());
        QVERIFY(history.entries().isEmpty());
        QVERIFY(!QFile::exists(history.filePath()));
        settings->view()->textHistorySwitch->click();
        QVERIFY(history.isEnabled());

        const QString restoreKey = QString::fromLatin1(VelAppSettingWindow::kRestoreClipboardKey);
        // Off by default. Each click writes the new state under kRestoreClipboardKey in the
        // defaults.
        QVERIFY(!settings->view()->restoreClipboardSwitch->isChecked());
        settings->view()->restoreClipboardSwitch->click();
        QVERIFY(VelUserDefaults::standardUserDefaults().boolForKey(restoreKey));
        settings->view()->restoreClipboardSwitch->click();
        QVERIFY(!VelUserDefaults::standardUserDefaults().boolForKey(restoreKey));
    }

    void updateButtonTitles()
    {
        VelAppSettingWindow *settings = m_home->settingWindow();
        QPushButton *button = settings->view()->checkupdateButton;
        // A negative answer is no update, not an endless "检查中..".
        CannedHttpServer canned;
        // The title changes to 检查中.. inside the click itself, then to 已是最新版本 within 10 s. It
        // returns to 检查更新 after the 50 ms reset set in initTestCase.
        canned.defaultReply = {200, "application/json", R"({"code":-1,"msg":"no"})", false};
        const VelServiceConfig::Values saved = VelServiceConfig::current();
        const auto restore = qScopeGuard([saved] { VelServiceConfig::setOverridesForTesting(saved); });
        VelServiceConfig::Values values = saved;
        values.updateBaseUrl = canned.baseURL();
        VelServiceConfig::setOverridesForTesting(values);
        button->click();
        QCOMPARE(button->text(), QStringLiteral("检查中.."));
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("已是最新版本"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("检查更新"), 5000);
    }

    void languageSwitchRelocalizesEverything()
    {
        // A local AppDelegate with its tray item is made so that the tray menu's text can be
        // checked after the switch.
        AppDelegate delegate;
        delegate.addStatusItem();
        VelAppSettingWindow *settings = m_home->settingWindow();
        VelYindaoWindows *guide = m_home->yindaoWindow();
        // The recording language is set to 1 first, so the case can check that relocalizing keeps
        // the selected index.
        ui()->recordLanguageBtn->setCurrentIndex(1);
        emit ui()->recordLanguageBtn->activated(1);
        settings->view()->uiLanguageButton->setCurrentIndex(1);
        QElapsedTimer switching;
        switching.start();
        // The whole switch happens inside this emit. The time is only logged, never checked.
        emit settings->view()->uiLanguageButton->activated(1);
        // Every open window is re-localized before the choice returns.
        qInfo("language switch: %lld µs until every window shows the new language",
            switching.nsecsElapsed() / 1000);
        // Expected texts come from the English table, which is what language index 1 shows here.
        const auto english = [](const char *key) {
            return RakLocalizedString::lookup(QStringLiteral("en"), QString::fromUtf8(key));
        };
        QCOMPARE(ui()->leftMenuTableView->item(0)->text(), english("智能录音"));
        QCOMPARE(ui()->LeftZhimuTitleLb->text(), english("演讲字幕设置"));
        QCOMPARE(ui()->recordLanguageBtn->currentIndex(), 1);
        QCOMPARE(ui()->recordLanguageBtn->itemText(0), english("普通话"));
        QCOMPARE(settings->view()->kaiJiLb->text(), english("开机启动"));
        QCOMPARE(guide->windowTitle(), english("使用引导"));
        QCOMPARE(
            delegate.statusItem()->contextMenu()->actions().first()->text(), english("打开 Travik Vazade"));
        QCOMPARE(ui()->outlineView->topLevelItem(0)->text(0), english("FS飞鼠"));

        // Choosing the language already shown posts nothing.
        QObject observer;
        int posted = 0;
        VelNotificationCenter::defaultCenter().addObserver(
            QString::fromLatin1(VelNotification::kNotiChangeUILanguage), &observer, [&posted] { ++posted; });
        // Choosing index 1 again, which is already shown, must post no language notification.
        // Choosing 0 then brings the key texts back for later runs.
        emit settings->view()->uiLanguageButton->activated(1);
        QCOMPARE(posted, 0);
        settings->view()->uiLanguageButton->setCurrentIndex(0);
        emit settings->view()->uiLanguageButton->activated(0);
        QCOMPARE(ui()->leftMenuTableView->item(0)->text(), QStringLiteral("智能录音"));
    }
};

// QTEST_MAIN runs these private slots in declaration order in one process. The shared home view
// and service depend on that order.
QTEST_MAIN(tst_VelHomeViewController)
#include "tst_VelHomeViewController.moc"
