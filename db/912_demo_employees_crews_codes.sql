-- Demo employees, crews, phases, codes and equipment. The demo user records
-- time as Maria Alvarez (101), a member of two of the three crews; "mytime"
-- is Wei Chen (103). Safe to run again: existing rows are left as they are.

INSERT INTO employees (CompanyNumber, E_NO, EmployeeName, Active)
VALUES (1, '105', 'Esposito, Marco',   true),
       (1, '106', 'Fitzgerald, Liam',  true),
       (1, '107', 'Garcia, Sofia',     true),
       (1, '108', 'Hansen, Erik',      true),
       (1, '109', 'Ito, Kenji',        true),
       (1, '110', 'Jackson, Tyrone',   true),
       (1, '111', 'Kowalski, Anna',    true),
       (1, '112', 'Lopez, Carlos',     true),
       (1, '113', 'Murphy, Sean',      false),
       (2, '203', 'Green, Oliver',     true)
ON CONFLICT DO NOTHING;

UPDATE USERS u SET EmployeeNumber = v.eno
  FROM (VALUES (1, '101'), (3, '103'), (6, '104'), (8, '201')) AS v (id, eno)
 WHERE u.UserRecordID = v.id AND u.EmployeeNumber IS NULL;

INSERT INTO crew_master (CrewNumber, CompanyNumber, CrewDesc, CrewStatus, CreatedBy)
VALUES (1, 1, 'Concrete Crew', 'Active', 1),
       (2, 1, 'Framing Crew',  'Active', 1),
       (3, 1, 'Bridge Crew',   'Active', 4),
       (4, 2, 'Gym Crew',      'Active', 8)
ON CONFLICT DO NOTHING;

INSERT INTO crew_members (CrewMemberRecID, CrewNumber, CompanyNumber, E_NO)
VALUES (1, 1, 1, '101'), (2, 1, 1, '102'), (3, 1, 1, '103'), (4, 1, 1, '104'),
       (5, 2, 1, '101'), (6, 2, 1, '105'), (7, 2, 1, '106'), (8, 2, 1, '107'), (9, 2, 1, '108'),
       (10, 3, 1, '109'), (11, 3, 1, '110'), (12, 3, 1, '111'), (13, 3, 1, '112'),
       (14, 4, 2, '201'), (15, 4, 2, '202'), (16, 4, 2, '203')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('crew_master', 'crewnumber'),
              GREATEST((SELECT max(CrewNumber) FROM crew_master), 100));
SELECT setval(pg_get_serial_sequence('crew_members', 'crewmemberrecid'),
              GREATEST((SELECT max(CrewMemberRecID) FROM crew_members), 1000));

INSERT INTO cost_phase_master (CompanyNumber, Phase, Phase_Desc)
VALUES (1, 12.5, 'Framing'),
       (1, 100, 'General Conditions'),
       (1, 200, 'Site Work'),
       (1, 300, 'Concrete'),
       (1, 400, 'Masonry'),
       (1, 610.25, 'Finish Carpentry'),
       (1, 900, 'Electrical'),
       (2, 100, 'General Conditions'),
       (2, 300, 'Concrete')
ON CONFLICT DO NOTHING;

INSERT INTO job_phases (CompanyNumber, Job, Phase, Phase_Desc)
VALUES (1, '2301', 100, 'General Conditions'),
       (1, '2301', 300, 'Concrete'),
       (1, '2301', 900, 'Electrical'),
       (1, '2302', 12.5, 'Framing'),
       (1, '2302', 100, 'General Conditions'),
       (1, '2302', 610.25, 'Finish Carpentry'),
       (1, '2305', 100, 'General Conditions'),
       (1, '2305', 400, 'Masonry'),
       (1, '2410', 200, 'Site Work'),
       (1, '2410', 300, 'Concrete'),
       (1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 200, 'Site Work'),
       (1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 300, 'Concrete'),
       (2, 'SB-100', 100, 'General Conditions'),
       (2, 'SB-100', 300, 'Concrete')
ON CONFLICT DO NOTHING;

INSERT INTO trans_codes (CompanyNumber, Trans_Code, Trans_Desc)
VALUES (1, 1, 'Regular'),
       (1, 2, 'Overtime'),
       (1, 3, 'Double Time'),
       (1, 4, 'Holiday'),
       (1, 5, 'Vacation'),
       (2, 1, 'Regular'),
       (2, 2, 'Overtime')
ON CONFLICT DO NOTHING;

INSERT INTO union_codes (CompanyNumber, UNION_Code, U_NAME)
VALUES (1, 10, 'Carpenters Local 22'),
       (1, 20, 'Laborers Local 310'),
       (1, 30, 'Operating Engineers Local 3'),
       (1, 40, 'Cement Masons Local 527'),
       (2, 10, 'Carpenters Local 180')
ON CONFLICT DO NOTHING;

INSERT INTO job_union_codes (CompanyNumber, Job, UNION_Code)
VALUES (1, '2301', 20), (1, '2301', 40),
       (1, '2302', 10), (1, '2302', 20),
       (1, '2410', 20), (1, '2410', 30)
ON CONFLICT DO NOTHING;

INSERT INTO departments (CompanyNumber, DEPT_CODE, DEPT_DESC)
VALUES (1, 1, 'Field'),
       (1, 2, 'Shop'),
       (1, 3, 'Office'),
       (2, 1, 'Field')
ON CONFLICT DO NOTHING;

INSERT INTO state_codes (CompanyNumber, STATE_CODE, STATE_NAME)
VALUES (1, 4, 'Arizona'),
       (1, 6, 'California'),
       (1, 32, 'Nevada'),
       (1, 41, 'Oregon'),
       (2, 6, 'California')
ON CONFLICT DO NOTHING;

INSERT INTO comp_codes (CompanyNumber, COMP, COMP_DESC)
VALUES (1, '5213', 'Concrete Construction'),
       (1, '5403', 'Carpentry'),
       (1, '5606', 'Supervisors'),
       (1, '8810', 'Clerical'),
       (2, '5403', 'Carpentry')
ON CONFLICT DO NOTHING;

INSERT INTO equipment (CompanyNumber, Equipment, EquipDesc, Active)
VALUES (1, 'T100', 'Truck', true),
       (1, 'T200', 'Flatbed Truck', true),
       (1, 'EX10', 'Excavator', true),
       (1, 'L20',  'Wheel Loader', true),
       (1, 'C30',  'Crane', true),
       (1, 'G5',   'Generator', true),
       (1, 'R01',  'Roller (sold)', false),
       (2, 'T100', 'Pickup Truck', true)
ON CONFLICT DO NOTHING;

INSERT INTO job_equipment (CompanyNumber, Job, Equipment)
VALUES (1, '2301', 'T100'), (1, '2301', 'C30'), (1, '2301', 'G5'),
       (1, '2302', 'T100'), (1, '2302', 'L20'),
       (1, '2410', 'EX10'), (1, '2410', 'T200'),
       (1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 'EX10'), (1, 'RIVERSIDE-MEDICAL-CENTER-PH2', 'L20'),
       (2, 'SB-100', 'T100')
ON CONFLICT DO NOTHING;
