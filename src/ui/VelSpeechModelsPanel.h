#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class VelSpeechModelsPanel;
}
class QLabel;
class QProgressBar;
class QPushButton;
class VelModelDownloads;

// Settings → Speech recognition: the engine in use and its languages, the
// models in the models folder, the models on offer with what each costs, and
// their downloads (progress, speed, time left, cancel, resume). "Choose a
// file…" adds a model the user already has, checked as a model first. A
// choice is written for the local service, which takes it at its next session.
class VelSpeechModelsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit VelSpeechModelsPanel(VelModelDownloads &downloads, QWidget *parent = nullptr);
    ~VelSpeechModelsPanel() override;

    Ui::VelSpeechModelsPanel *view() const { return ui.get(); }
    // Rebuilds every text in the interface language.
    void initUIData();
    void reloadInstalled();
    // Checks the file as a model, then makes it the choice; a file that is no
    // usable model changes nothing and is explained.
    void chooseModelFile(const QString &path);
    void useSelectedInstalled();

    // Replaces the file dialog of "Choose a file…" (tests).
    static void setFileChooserForTesting(std::function<QString(QWidget *)> chooser);

    QPushButton *downloadButton(const QString &file) const;
    QPushButton *cancelButton(const QString &file) const;
    QProgressBar *progressBar(const QString &file) const;
    QLabel *downloadStatusLabel(const QString &file) const;

private:
    struct OfferRow;

    void buildOfferRows();
    void showProgress(const QString &file);
    void showStatus(const QString &text);
    void useModel(const QString &path);
    const OfferRow *row(const QString &file) const;

    std::unique_ptr<Ui::VelSpeechModelsPanel> ui;
    VelModelDownloads &m_downloads;
    std::vector<std::unique_ptr<OfferRow>> m_rows;
};
