# Perl DBI (DBD::ODBC) with placeholders: every main type goes in through
# parameters and comes back the same; execute_array sends a parameter array
# whose failing row is reported in its place; text that is no number is
# refused. Run with the DSN as the only argument; prints "dbi params ok".
#
# Debian's DBD::ODBC is built without its wide-character mode: text goes
# back and forth as bytes, here UTF-8 (the literals of this file, read
# without "use utf8", are UTF-8 bytes too).
use strict;
use warnings;
use DBI;

my $dsn = shift @ARGV;
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn;SBUTF8=yes", undef, undef,
                       {RaiseError => 0, PrintError => 0, AutoCommit => 1, LongReadLen => 4_000_000})
    or die "connect: $DBI::errstr";
my @failures;
$dbh->do("DROP TABLE DBIPARAMS");
$dbh->do("CREATE TABLE DBIPARAMS (ID INT PRIMARY KEY, BI BIGINT, DE DECIMAL(15,3), VC VARCHAR(200),"
         . " DT DATE, TS TIMESTAMP, CL CLOB(1M), BL BLOB(1M))") or die $dbh->errstr;
my $clob = "Grüße ☕ " x 20000;
my $blob = join('', map { chr($_ % 256) } 0 .. 99999);
my @row = (1, "-9223372036854775808", "-123456789012.125", "Zoë 😀 日本語", "2024-02-29",
           "2024-02-29 13:45:56.123456789", $clob, $blob);
my $sth = $dbh->prepare("INSERT INTO DBIPARAMS VALUES (?, ?, ?, ?, ?, ?, ?, ?)") or die $dbh->errstr;
$sth->bind_param($_ + 1, $row[$_]) for 0 .. 6;
$sth->bind_param(8, $blob, DBI::SQL_LONGVARBINARY);
$sth->execute or push @failures, "insert: " . $sth->errstr;
my $got = $dbh->selectrow_arrayref("SELECT ID, BI, DE, VC, DT, TS, CL, BL FROM DBIPARAMS WHERE ID = ?", undef, 1);
if (!$got) {
    push @failures, "select: " . $dbh->errstr;
} else {
    for my $i (0 .. 7) {
        my $g = defined $got->[$i] ? $got->[$i] : 'NULL';
        push @failures, "column $i: " . substr($g, 0, 60) . " != " . substr($row[$i], 0, 60) if $g ne $row[$i];
    }
}
$dbh->do("INSERT INTO DBIPARAMS (ID, VC, DT) VALUES (?, ?, ?)", undef, 2, undef, undef)
    or push @failures, "nulls: " . $dbh->errstr;
my ($nulls) = $dbh->selectrow_array("SELECT COUNT(*) FROM DBIPARAMS WHERE ID = 2 AND VC IS NULL AND DT IS NULL");
push @failures, "nulls not stored" unless $nulls && $nulls == 1;

# A parameter array with a duplicate key in its third row.
my $ins = $dbh->prepare("INSERT INTO DBIPARAMS (ID, VC) VALUES (?, ?)");
my @ids = (10, 11, 1, 13, 14);
my @vcs = map { "row $_ é" } @ids;
my $tuples = $ins->execute_array({ArrayTupleStatus => \my @status}, \@ids, \@vcs);
my @kinds = map { ref $_ ? 'E' : $_ } @status;
push @failures, "execute_array status @kinds" unless "@kinds" eq "1 1 E 1 1";
my ($count) = $dbh->selectrow_array("SELECT COUNT(*) FROM DBIPARAMS WHERE ID >= 10");
push @failures, "execute_array stored $count rows" unless $count == 4;
my ($vc) = $dbh->selectrow_array("SELECT VC FROM DBIPARAMS WHERE ID = ?", undef, 13);
push @failures, "execute_array value $vc" unless defined $vc && $vc eq "row 13 é";

# Text that is no number is refused with 22018, nothing stored.
my $bad = $dbh->do("INSERT INTO DBIPARAMS (ID) VALUES (?)", undef, "abc");
push @failures, "'abc' accepted for an INTEGER" if defined $bad;
push @failures, "'abc' gave " . ($dbh->state || 'no state') if !defined $bad && $dbh->state ne '22018';

$dbh->do("DROP TABLE DBIPARAMS");
$dbh->disconnect;
print "$_\n" for @failures;
print @failures ? scalar(@failures) . " mismatches\n" : "dbi params ok\n";
