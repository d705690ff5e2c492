-- Demo weather readings, materials and equipment for the demo daily
-- reports. Demo record ids 1001-1099 are these; new records get ids from
-- 10000 on. Safe to run again: existing rows are left as they are.

INSERT INTO weather_sky_conditions (SortOrder, SkyConditions)
VALUES (1, 'Clear'), (2, 'Partly Cloudy'), (3, 'Overcast'), (4, 'Fog'), (5, 'Rain'), (6, 'Snow'), (7, 'Windy')
ON CONFLICT DO NOTHING;

INSERT INTO weather_wind_directions (WindDirectionID, WindDirectionDesc)
VALUES (1, 'N'), (2, 'NE'), (3, 'E'), (4, 'SE'), (5, 'S'), (6, 'SW'), (7, 'W'), (8, 'NW')
ON CONFLICT DO NOTHING;

INSERT INTO daily_report_weather (RecID, PMID, Hour, Skies, Temperature, Humidity, WindSpeed, WindDirection,
                                  Pressure, Notes)
VALUES (1001, 1001, '07:00', 'Partly Cloudy', 48, 72, 5, 6, 30.02, 'Light frost on the deck at start.'),
       (1002, 1001, '13:30', 'Clear', 61, 45, 12, 5, 29.95, ''),
       (1003, 1002, '08:15', 'Rain', 52, 90, 15, 3, 29.71, 'Poured slab covered.'),
       (1051, 1051, '07:30', 'Overcast', 44, -1, -1, -1, -1, '')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('daily_report_weather', 'recid'),
              GREATEST((SELECT max(RecID) FROM daily_report_weather), 10000));

INSERT INTO daily_report_units_of_measure (SortOrder, UnitOfMeasureDesc)
VALUES (1, 'EA'), (2, 'HR'), (3, 'DAY'), (4, 'CY'), (5, 'SF'), (6, 'LF'), (7, 'TON'), (8, 'GAL')
ON CONFLICT DO NOTHING;

INSERT INTO daily_report_materials (RecID, PMID, Category, MaterialsDesc, Units, CostPerUnit, UnitOfMeasure, Notes)
VALUES (1001, 1001, 1, '4000 psi ready mix', 42, 148.5, 'CY', 'Two trucks held 20 minutes at the gate.'),
       (1002, 1001, 3, 'Curing blankets', 24, 18.75, 'EA', ''),
       (1003, 1002, 2, '2x6 studs, 10 ft', 320, 7.4, 'EA', ''),
       (1051, 1051, 1, 'Non-shrink grout', 30, 22, 'EA', '')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('daily_report_materials', 'recid'),
              GREATEST((SELECT max(RecID) FROM daily_report_materials), 10000));

-- The library renovation has equipment of its own, so that users who list
-- equipment by job find some there.
INSERT INTO job_equipment (CompanyNumber, Job, Equipment)
VALUES (1, '2305', 'G5'), (1, '2305', 'T200')
ON CONFLICT DO NOTHING;

-- Equipment in the category layout (the foreman's, in the phase layout, is
-- in 936).
INSERT INTO daily_report_equipment (RecID, PMID, Category, EquipmentID, EquipDesc, UnitsUsed, RatePerUnit,
                                    UnitOfMeasure, Phase, TransType, Notes)
VALUES (1001, 1001, 1, 'C30', 'Crane', 6, 185, 'HR', 0, 0, 'Lifted deck forms and rebar bundles.'),
       (1002, 1001, 3, 'G5', 'Generator', 10, 22.5, 'HR', 0, 0, ''),
       (1003, 1002, 3, 'L20', 'Wheel Loader', 4, 95, 'HR', 0, 0, 'Moved truss bundles to building B.'),
       (1051, 1051, 1, 'T100', 'Pickup Truck', 3, 40, 'HR', 0, 0, '')
ON CONFLICT DO NOTHING;

SELECT setval(pg_get_serial_sequence('daily_report_equipment', 'recid'),
              GREATEST((SELECT max(RecID) FROM daily_report_equipment), 10000));
