-- The reference of bench/reports/run: the bytes of
-- ks_pdf_document('Customer List', lines) for the bench's lines (all of
-- them narrower than the page, without line breaks, in characters that
-- WinAnsi has) built by one plain statement, set-based: each line escaped
-- by replacing, each page's lines joined by string_agg, the offsets summed
-- by a window. :lines is the number of lines.
WITH line AS (
    SELECT u.i,
           '(' || replace(replace(encode(convert_to(replace(u.t, E'\t', '    '), 'WIN1252'), 'escape'),
                                  '(', '\('), ')', '\)') || E') Tj\nT*\n' AS op
      FROM bench_report_lines b, unnest(b.lines) WITH ORDINALITY AS u(t, i)
     WHERE b.n = :lines
), page AS MATERIALIZED (
    SELECT (l.i - 1) / 51 + 1 AS p, string_agg(l.op, '' ORDER BY l.i) AS ops
      FROM line l
     GROUP BY 1
), head AS MATERIALIZED (
    SELECT n.pages,
           E'%PDF-1.4\n' AS h0,
           E'1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n' AS h1,
           E'2 0 obj\n<< /Type /Pages /Kids [' || n.kids || '] /Count ' || n.pages || E' >>\nendobj\n' AS h2,
           E'3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n' AS h3,
           E'4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>\nendobj\n'
           AS h4
      FROM (SELECT count(*) AS pages, string_agg((3 + 2 * p) || ' 0 R', ' ' ORDER BY p) AS kids FROM page) n
), stream AS MATERIALIZED (
    SELECT p.p, E'BT\n/F2 14 Tf\n50 742 Td\n(Customer List) Tj\nET\nBT\n/F1 10 Tf\n13 TL\n50 716 Td\n'
                || p.ops || E'ET\nBT\n/F1 8 Tf\n50 30 Td\n(Page ' || p.p || ' of ' || h.pages || E') Tj\nET' AS text
      FROM page p, head h
), object AS MATERIALIZED (
    SELECT s.p,
           (3 + 2 * s.p) || E' 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font'
           || ' << /F1 3 0 R /F2 4 0 R >> >> /Contents ' || (4 + 2 * s.p) || E' 0 R >>\nendobj\n' AS page,
           (4 + 2 * s.p) || E' 0 obj\n<< /Length ' || length(s.text) || E' >>\nstream\n' || s.text
           || E'\nendstream\nendobj\n' AS content
      FROM stream s
), placed AS (
    SELECT o.p, o.page, o.content,
           length(h.h0 || h.h1 || h.h2 || h.h3 || h.h4) + sum(length(o.page) + length(o.content)) OVER (ORDER BY o.p)
           - length(o.page) - length(o.content) AS at
      FROM object o, head h
), body AS (
    SELECT string_agg(x.page || x.content, '' ORDER BY x.p) AS objects,
           string_agg(lpad(x.at::text, 10, '0') || E' 00000 n \n'
                      || lpad((x.at + length(x.page))::text, 10, '0') || E' 00000 n \n', '' ORDER BY x.p) AS xref
      FROM placed x
)
SELECT convert_to(
           h.h0 || h.h1 || h.h2 || h.h3 || h.h4 || b.objects
           || E'xref\n0 ' || (5 + 2 * h.pages) || E'\n0000000000 65535 f \n'
           || lpad(length(h.h0)::text, 10, '0') || E' 00000 n \n'
           || lpad(length(h.h0 || h.h1)::text, 10, '0') || E' 00000 n \n'
           || lpad(length(h.h0 || h.h1 || h.h2)::text, 10, '0') || E' 00000 n \n'
           || lpad(length(h.h0 || h.h1 || h.h2 || h.h3)::text, 10, '0') || E' 00000 n \n'
           || b.xref
           || E'trailer\n<< /Size ' || (5 + 2 * h.pages) || E' /Root 1 0 R >>\nstartxref\n'
           || length(h.h0 || h.h1 || h.h2 || h.h3 || h.h4 || b.objects)
           || E'\n%%EOF\n', 'UTF8')
  FROM head h, body b;
