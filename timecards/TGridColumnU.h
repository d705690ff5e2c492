// One phase column of a multi-phase time card entry: the phase, its hours,
// the pay code, the optional code lists the settings switch on, and notes.
// Rows lie 30 pixels apart; every control is 10 pixels in from the left and
// 20 narrower than the column.
#pragma once

#include <string>

#include "platform/web/Web.h"

namespace ks {

class TGridColumn : public TIWRegion {
public:
    using TIWRegion::TIWRegion;

    int lines = 0;
    bool fUnionCodeEnabled = false, fDeptCodeEnabled = false, fStateCodeEnabled = false, fCompCodeEnabled = false,
         fEquipmentEnabled = false, fCertifiedEnabled = false, fNotesEnabled = false, fDateTimeControlSetting = false,
         fJobPhaseLookupSetting = false;
    TIWEdit* IWHours = nullptr;
    TIWMemo* IWNotes = nullptr;
    TIWComboBox* IWTransCode = nullptr;
    TIWComboBox *IWUnion = nullptr, *IWDept = nullptr;  // only when enabled
    TIWComboBox* IWPhase = nullptr;
    TIWComboBox *IWEquipment = nullptr, *IWState = nullptr, *IWCompCode = nullptr, *IWCertified = nullptr;

    // Put between the entry's and the column's number in control names: ""
    // up to ten columns, "_" beyond, so that every name stays unique.
    std::string IndexSeparator;

    void SetParameters(bool UnionCodeEnabled, bool DeptCodeEnabled, bool StateCodeEnabled, bool CompCodeEnabled,
                       bool EquipmentEnabled, bool CertifiedEnabled, bool NotesEnabled, bool DateTimeControlSetting,
                       bool JobPhaseLookupSetting);
    // Builds the column; a list whose setting is off is not read. Width must
    // be set first.
    void LoadData(int gridIndex, int columnIndex, const TStringList& TransCodeValues, const TStringList& UnionValues,
                  const TStringList& DeptValues, const TStringList& PhaseValues, const TStringList& EquipmentValues,
                  const TStringList& StateValues, const TStringList& CompCodeValues,
                  const TStringList& CertifiedValues);
    void initComboField(TIWComboBox*& combo, int& lines, const std::string& name, const TStringList& items);
    // Selects the phase item whose whole text is PhaseNum and sets the hours to "0".
    void SetPhase(const std::string& PhaseNum);
    // 0 for blank hours; raises EConvertError for a text that is no number.
    double GetHours() const;
    bool isValid() const;
    void Clone(const TGridColumn& column);
    // The notes as the card stores them: each line followed by a line break.
    std::string NotesText() const;

    void IWNotesAsyncEnter(TObject* sender, TStringList& eventParams);
    void IWNotesAsyncExit(TObject* sender, TStringList& eventParams);

private:
    std::string ControlName(const std::string& prefix, int gridIndex, int columnIndex) const;
    bool FNotesGrown = false;
};

}  // namespace ks
