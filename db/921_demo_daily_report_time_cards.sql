-- More demo time cards on the demo daily reports, so that a report's time
-- card list shows every form of its second line: a card without phase or
-- equipment, one whose machine has since been sold (no longer offered), and
-- a bridge crew's day. Safe to run again.

INSERT INTO time_cards (RecID, CompanyNumber, PMID, WorkDate, E_NO, Trans_Code, Hours, StartTime, EndTime,
                        Job, Phase, Equipment, Certified, Notes, CreatedBy)
SELECT v.recid, 1, v.pmid, d.WorkDate, v.eno, v.trans, v.hours,
       d.WorkDate + v.starts, d.WorkDate + v.starts + make_interval(mins => (v.hours * 60)::integer),
       d.Job, v.phase, v.equipment, v.certified, v.notes, 1
  FROM (VALUES
        (1010, 1001, '104', 1, 4.0, time '07:00', NULL::double precision, NULL,  false, 'Site safety walk.'),
        (1011, 1001, '102', 2, 1.5, time '15:00', 300,                    'R01', true,  'Compacted the subgrade.'),
        (1012, 1004, '109', 1, 8.0, time '06:00', 200,                    'EX10', true, 'Removed joint at pier 2.'),
        (1013, 1004, '110', 1, 8.0, time '06:00', 300,                    NULL,  true,  ''),
        (1014, 1004, '111', 1, 7.5, time '06:00', 300,                    'T200', true, 'Hauled debris.')
       ) AS v (recid, pmid, eno, trans, hours, starts, phase, equipment, certified, notes)
  JOIN daily_reports d ON d.PMID = v.pmid
ON CONFLICT DO NOTHING;
