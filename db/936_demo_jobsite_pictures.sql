-- Demo jobsite pictures of the demo user's deck pour report (1001). The
-- pictures and their thumbnails lie in db/demo_pictures; `scripts/pg config`
-- puts them into the document store and the user's picture folder under the
-- names given here. Safe to run again.

INSERT INTO daily_report_files (PMID, FileType, UploadedBy, OriginalDocumentName, StoredName, Filedescription)
SELECT v.pmid, 1, 1, v.name, 'demo-' || v.name, v.description
  FROM (VALUES (1001, '48210736.jpg', 'Pump truck set up at the east deck'),
               (1001, '48211592.jpg', 'Screeding the east half'),
               (1001, '48213307.jpg', 'Curing blankets on, wet cure started')) AS v (pmid, name, description)
 WHERE EXISTS (SELECT 1 FROM daily_reports d WHERE d.PMID = v.pmid)
   AND NOT EXISTS (SELECT 1 FROM daily_report_files f WHERE f.StoredName = 'demo-' || v.name);
