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
