// Settings → Speech recognition: the installed models with their size and
// languages, and "Choose a file…", which takes a usable model as the choice
// and refuses anything else in words without changing the choice.

#include "platform/VelUserDefaults.h"
#include "settings/VelLanguageManager.h"
#include "speech/VelModelCatalog.h"
#include "speech/VelModelDownloads.h"
#include "ui/VelSpeechModelsPanel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "VelTestWhisperModel.h"

class tst_VelSpeechModelsPanel : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    QTreeWidgetItem *installed(VelSpeechModelsPanel &panel, const QString &name)
    {
        const auto items
            = panel.findChild<QTreeWidget *>("installedList")->findItems(name, Qt::MatchExactly, 0);
        return items.isEmpty() ? nullptr : items.first();
    }

private slots:
    void initTestCase()
    {
        qputenv("HOME", QFile::encodeName(m_dir.filePath("home")));
        QStandardPaths::setTestModeEnabled(true);
        VelUserDefaults::standardUserDefaults().reloadForTesting(m_dir.filePath("defaults.ini"));
        VelLanguageManager::sharedVelLanguageManager().setUiLanguageIndex(1);
        QVERIFY(QDir().mkpath(VelModelCatalog::modelsFolder()));
        // Models of the real layout with random weights: a small multilingual
        // one under a downloaded model's name, and an English-only one elsewhere.
        QString error;
        QVERIFY2(VelTestWhisperModel::write(QDir(VelModelCatalog::modelsFolder()).filePath("ggml-base.bin"),
                     QStringLiteral("mini"), &error),
            qPrintable(error));
        QVERIFY2(VelTestWhisperModel::write(m_dir.filePath("ggml-tiny.en.bin"), QStringLiteral("tiny.en"), &error),
            qPrintable(error));
        QFile notes(m_dir.filePath("notes.bin"));
        QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("shopping list: rice, tea\n") > 0);
    }

    void listsInstalledModelsWithSizeAndLanguages()
    {
        VelModelDownloads downloads;
        VelSpeechModelsPanel panel(downloads);
        QCOMPARE(downloads.recognizerState().value("engine").toString(), QStringLiteral("pocketsphinx"));
        QTreeWidgetItem *base = installed(panel, "ggml-base.bin");
        QVERIFY(base);
        QCOMPARE(base->text(1), QStringLiteral("17 MB"));
        QCOMPARE(base->text(2), QStringLiteral("Mandarin, English"));
        // Nothing chosen yet: the service's own English engine, said so.
        QVERIFY(panel.findChild<QLabel *>("engineLb")->text().contains("English"));
        // The offers, each with its cost, and every control named for a screen reader.
        QVERIFY(panel.findChild<QLabel *>("offerName_small")->text().startsWith("small · 488 MB"));
        for (const QPushButton *button : panel.findChildren<QPushButton *>())
            QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
    }

    // A part left by an earlier run is offered for resuming, with how much is
    // there; Cancel removes it.
    void anEarlierRunsPartCanBeResumedOrCancelled()
    {
        const QString part = QDir(VelModelCatalog::modelsFolder()).filePath("ggml-tiny.bin.part");
        QFile file(part);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(7770000, 'x')) == 7770000);
        file.close();
        VelModelDownloads downloads;
        VelSpeechModelsPanel panel(downloads);
        QCOMPARE(panel.downloadButton("ggml-tiny.bin")->text(), QStringLiteral("Resume"));
        QVERIFY(panel.downloadStatusLabel("ggml-tiny.bin")->text().startsWith("7.8 MB of 78 MB downloaded"));
        QCOMPARE(panel.progressBar("ggml-tiny.bin")->value(), 100); // a tenth, in thousandths
        QVERIFY(!panel.cancelButton("ggml-tiny.bin")->isHidden());
        QTest::mouseClick(panel.cancelButton("ggml-tiny.bin"), Qt::LeftButton);
        QVERIFY(!QFile::exists(part));
        QCOMPARE(panel.downloadButton("ggml-tiny.bin")->text(), QStringLiteral("Download"));
        QVERIFY(panel.cancelButton("ggml-tiny.bin")->isHidden());
    }

    void chooseAFile()
    {
        VelModelDownloads downloads;
        VelSpeechModelsPanel panel(downloads);
        auto *choose = panel.findChild<QPushButton *>("chooseFileButton");
        QString offered;
        VelSpeechModelsPanel::setFileChooserForTesting([&offered](QWidget *) { return offered; });

        // Not a model: said in words, the choice stays as it was.
        offered = m_dir.filePath("notes.bin");
        QTest::mouseClick(choose, Qt::LeftButton);
        QVERIFY2(panel.findChild<QLabel *>("statusLb")->text().contains("not a speech model"),
            qPrintable(panel.findChild<QLabel *>("statusLb")->text()));
        QVERIFY(VelModelCatalog::selectedPath().isEmpty());
        QVERIFY(!QFile::exists(QDir(VelModelCatalog::modelsFolder()).filePath("selected")));

        // A model outside the folder: recorded where it is, listed, in use.
        offered = m_dir.filePath("ggml-tiny.en.bin");
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(VelModelCatalog::selectedPath(), offered);
        QTreeWidgetItem *chosen = installed(panel, "ggml-tiny.en.bin");
        QVERIFY(chosen);
        QCOMPARE(chosen->text(2), QStringLiteral("English"));
        QVERIFY(!chosen->text(3).isEmpty());
        QVERIFY(panel.findChild<QLabel *>("engineLb")->text().contains("ggml-tiny.en.bin"));
        // What the state query reports follows the choice.
        const QJsonObject state = downloads.recognizerState();
        QCOMPARE(state.value("engine").toString(), QStringLiteral("whisper"));
        QCOMPARE(state.value("model").toString(), offered);
        QCOMPARE(state.value("languages").toArray(), QJsonArray {"en"});
        QVERIFY(QFile::exists(offered)); // used where it is, not copied or moved
        QVERIFY(!QFile::exists(QDir(VelModelCatalog::modelsFolder()).filePath("ggml-tiny.en.bin")));

        // A non-model afterwards leaves that choice alone.
        offered = m_dir.filePath("notes.bin");
        QTest::mouseClick(choose, Qt::LeftButton);
        QCOMPARE(VelModelCatalog::selectedPath(), m_dir.filePath("ggml-tiny.en.bin"));
        VelSpeechModelsPanel::setFileChooserForTesting(nullptr);
    }
};

QTEST_MAIN(tst_VelSpeechModelsPanel)
#include "tst_VelSpeechModelsPanel.moc"
