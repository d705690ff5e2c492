-- The demo companies.
INSERT INTO companies (CompanyNumber, CompanyName)
VALUES (1, 'Demo Construction'),
       (2, 'Sample Builders')
ON CONFLICT DO NOTHING;
