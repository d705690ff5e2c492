-- Demo customers and vendors with their details and contacts, and the
-- employees' details. Safe to run again: rows are added once, details set to
-- the same values.

INSERT INTO customers (CompanyNumber, CustomerID, CustomerName)
VALUES (1, 'C1004', 'O''Brien & Daughters Builders'),
       (1, 'C1005', 'Lakeview Community Church'),
       (1, 'C1006', 'Summit Ridge HOA'),
       (1, 'C1007', 'Westfield Riverwalk Partners'),
       (2, 'S2002', 'Pine Hollow Library')
ON CONFLICT DO NOTHING;

INSERT INTO vendors (CompanyNumber, VendorID, VendorName)
VALUES (1, 'V300', 'Tri-County Equipment Rental'),
       (1, 'V400', 'Riverbend Aggregates'),
       (1, 'V500', 'D''Angelo Electric & Lighting'),
       (1, 'V600', 'Quick Print Shop'),
       (2, 'V901', 'Cedar Ridge Hardware')
ON CONFLICT DO NOTHING;

-- Details; Summit Ridge HOA and Quick Print Shop have none.
UPDATE customers c
   SET Phone = d.phone, Fax = d.fax, MailingAddress = d.address, MailingCityStateZip = d.city
  FROM (VALUES
        (1, 'C1001', '(555) 201-4400', '(555) 201-4401', '1200 River Road', 'Westfield, OH 44001'),
        (1, 'C1002', '(555) 201-7310', NULL, '45 Harbor Point Drive', 'Westfield, OH 44002'),
        (1, 'C1003', '(555) 201-1000', '(555) 201-1009', 'PO Box 300', 'Westfield, OH 44001'),
        (1, 'C1004', '(555) 744-2120', NULL, '88 Quarry Lane', 'Millbrook, OH 44020'),
        (1, 'C1005', '(555) 201-5550', NULL, '7 Lakeview Court', 'Westfield, OH 44003'),
        (1, 'C1007', '(555) 201-8800', '(555) 201-8801', '500 Canal Street, Suite 210', 'Westfield, OH 44001'),
        (2, 'S2001', '(555) 610-3000', '(555) 610-3001', '1 School House Road', 'Maple Grove, PA 17001'),
        (2, 'S2002', '(555) 610-4500', NULL, '22 Library Lane', 'Pine Hollow, PA 17002')
       ) AS d (company, id, phone, fax, address, city)
 WHERE c.CompanyNumber = d.company AND c.CustomerID = d.id;

UPDATE vendors v
   SET Phone = d.phone, Fax = d.fax, MailingAddress = d.address, MailingCityStateZip = d.city
  FROM (VALUES
        (1, 'V100', '(555) 330-1200', '(555) 330-1299', '900 Industrial Parkway', 'Westfield, OH 44004'),
        (1, 'V200', '(555) 330-4500', NULL, '3100 Mill Street', 'Canton, OH 44701'),
        (1, 'V300', '(555) 330-7788', '(555) 330-7789', '15 County Road 9', 'Millbrook, OH 44020'),
        (1, 'V400', '(555) 330-2020', NULL, 'Route 12 Gravel Pit', 'Westfield, OH 44005'),
        (1, 'V500', '(555) 330-6161', '(555) 330-6162', '410 Elm Avenue', 'Westfield, OH 44001'),
        (2, 'V900', '(555) 610-8000', NULL, '60 Sawmill Road', 'Maple Grove, PA 17001'),
        (2, 'V901', '(555) 610-8100', NULL, '9 Ridge Road', 'Pine Hollow, PA 17002')
       ) AS d (company, id, phone, fax, address, city)
 WHERE v.CompanyNumber = d.company AND v.VendorID = d.id;

-- Contacts; Lakeview Community Church and Tri-County Equipment Rental have none.
INSERT INTO directory_contacts (RecordID, SortOrder, FullName, Title, OfficePhone, EmailAddress)
SELECT r.RecordID, d.sort, d.fullname, d.title, d.phone, d.email
  FROM (VALUES
        ('C', 1, 'C1001', 1, 'Grace Holloway', 'Facilities Director', '(555) 201-4410', 'g.holloway@riversidemed.example'),
        ('C', 1, 'C1001', 2, 'Sam Ortiz', 'Project Coordinator', '(555) 201-4415', 's.ortiz@riversidemed.example'),
        ('C', 1, 'C1002', 1, 'Priya Natarajan', 'Property Manager', '(555) 201-7311', 'priya@harborpoint.example'),
        ('C', 1, 'C1003', 1, 'Martin Kowalski', 'City Engineer', '(555) 201-1020', NULL),
        ('C', 1, 'C1004', 1, 'Siobhan O''Brien', 'Owner', '(555) 744-2121', 'siobhan@obrien-daughters.example'),
        ('C', 1, 'C1007', 1, 'Leah Fontaine', 'Development Manager', NULL, 'leah@riverwalk.example'),
        ('C', 2, 'S2001', 1, 'Harold Beck', 'Business Manager', '(555) 610-3010', 'hbeck@maplegrove.example'),
        ('V', 1, 'V100', 1, 'Tony Marchetti', 'Dispatch', '(555) 330-1210', 'dispatch@alliedconcrete.example'),
        ('V', 1, 'V100', 2, 'Karen Lutz', 'Accounts Receivable', '(555) 330-1220', 'ar@alliedconcrete.example'),
        ('V', 1, 'V200', 1, 'Ed Novak', 'Shop Foreman', '(555) 330-4510', NULL),
        ('V', 1, 'V400', 1, 'Rosa Jimenez', 'Sales', '(555) 330-2021', 'rosa@riverbend.example'),
        ('V', 1, 'V500', 1, 'Frank D''Angelo', 'Owner', '(555) 330-6160', 'frank@dangelo-electric.example'),
        ('V', 2, 'V900', 1, 'Nina Patel', 'Counter Sales', '(555) 610-8010', 'nina@valleylumber.example')
       ) AS d (kind, company, id, sort, fullname, title, phone, email)
  JOIN (SELECT 'C' AS kind, CompanyNumber, CustomerID AS id, RecordID FROM customers
        UNION ALL
        SELECT 'V', CompanyNumber, VendorID, RecordID FROM vendors) r
    ON r.kind = d.kind AND r.CompanyNumber = d.company AND r.id = d.id
ON CONFLICT DO NOTHING;

-- Employee details. Emergency contacts: Maria Alvarez two, Daniel Brooks one,
-- Wei Chen none; Claire Dubois only a second one (no first name); Marco
-- Esposito a second name without a telephone number.
UPDATE employees e
   SET FullName = d.fullname, HomePhoneNo = d.home, CellPhoneNo = d.cell, EMailAddress = d.email,
       EmergencyContactNo1 = d.name1, EmergencyPhone1 = d.phone1,
       EmergencyContactNo2 = d.name2, EmergencyPhone2 = d.phone2
  FROM (VALUES
        (1, '101', 'Maria Alvarez', '(555) 402-1101', '(555) 871-2201', 'maria.alvarez@democonstruction.example',
         'Jorge Alvarez', '(555) 402-1102', 'Lucia Alvarez', '(555) 402-1103'),
        (1, '102', 'Daniel Brooks', '(555) 402-1201', '(555) 871-2202', 'daniel.brooks@democonstruction.example',
         'Karen Brooks', '(555) 402-1202', NULL, NULL),
        (1, '103', 'Wei Chen', NULL, '(555) 871-2203', 'wei.chen@democonstruction.example',
         NULL, NULL, NULL, NULL),
        (1, '104', 'Claire Dubois', '(555) 402-1401', NULL, NULL,
         NULL, NULL, 'Henri Dubois', '(555) 402-1402'),
        (1, '105', 'Marco Esposito', '(555) 402-1501', '(555) 871-2205', 'marco.esposito@democonstruction.example',
         'Gina Esposito', '(555) 402-1502', 'Paolo Esposito', NULL),
        (1, '106', 'Liam Fitzgerald', '(555) 402-1601', '(555) 871-2206', NULL,
         'Siobhan Fitzgerald', '(555) 402-1602', NULL, NULL),
        (1, '107', 'Sofia Garcia', NULL, '(555) 871-2207', 'sofia.garcia@democonstruction.example',
         'Ana Garcia', '(555) 402-1702', 'Luis Garcia', '(555) 402-1703'),
        (1, '108', 'Erik Hansen', '(555) 402-1801', '(555) 871-2208', NULL,
         'Ingrid Hansen', '(555) 402-1802', NULL, NULL),
        (1, '109', 'Kenji Ito', NULL, '(555) 871-2209', 'kenji.ito@democonstruction.example',
         'Yuki Ito', '(555) 402-1902', NULL, NULL),
        (1, '110', 'Tyrone Jackson', '(555) 402-2001', '(555) 871-2210', NULL,
         'Denise Jackson', '(555) 402-2002', NULL, NULL),
        (1, '111', 'Anna Kowalski', '(555) 402-2101', NULL, 'anna.kowalski@democonstruction.example',
         'Piotr Kowalski', '(555) 402-2102', NULL, NULL),
        (1, '112', 'Carlos Lopez', NULL, '(555) 871-2212', NULL,
         'Elena Lopez', '(555) 402-2202', NULL, NULL),
        (2, '201', 'Tom Evans', '(555) 612-0201', '(555) 612-9201', 'tom.evans@samplebuilders.example',
         'Mary Evans', '(555) 612-0202', NULL, NULL),
        (2, '202', 'Anna Fischer', NULL, '(555) 612-9202', NULL, NULL, NULL, NULL, NULL),
        (2, '203', 'Oliver Green', '(555) 612-0203', NULL, NULL, 'Ruth Green', '(555) 612-0204', NULL, NULL)
       ) AS d (company, eno, fullname, home, cell, email, name1, phone1, name2, phone2)
 WHERE e.CompanyNumber = d.company AND e.E_NO = d.eno;
