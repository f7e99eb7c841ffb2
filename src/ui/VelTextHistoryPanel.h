#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class VelTextHistoryPanel;
}
class VelTextHistory;

// The home window's list of recent texts: what voice typing, translation
// and search produced, newest first, with copy, delete and clear all. It
// follows the history as it changes.
class VelTextHistoryPanel : public QWidget
{
    Q_OBJECT
public:
    explicit VelTextHistoryPanel(VelTextHistory &history, QWidget *parent = nullptr);
    ~VelTextHistoryPanel() override;

    Ui::VelTextHistoryPanel *view() const { return ui.get(); }
    // Rebuilds every text in the interface language.
    void initUIData();
    void reloadList();
    void copySelected();
    void deleteSelected();
    void clearAll();

private:
    int selectedRow() const;
    void updateButtons();

    std::unique_ptr<Ui::VelTextHistoryPanel> ui;
    VelTextHistory &m_history;
};
