#!/usr/bin/perl
# Writes a small MaxMind-format database for tests: make_mmdb.pl OUT NETWORK=FIELDS...
# where FIELDS are comma-separated key:value pairs of country, city, asn and org, e.g.
#   make_mmdb.pl out.mmdb 10.77.0.0/24=country:DE,city:Berlin,asn:64500,org:Example-Net
# IPv4 networks are stored in an IPv6 tree (as the public databases do), so both families
# resolve. Tests only.
use strict;
use warnings;
use Encode qw(decode);
use MaxMind::DB::Writer::Tree;

@ARGV = map { decode('UTF-8', $_) } @ARGV;

my $out = shift @ARGV or die "usage: $0 OUT NETWORK=FIELDS...\n";
my %types = (
  country                        => 'map',
  iso_code                       => 'utf8_string',
  city                           => 'map',
  names                          => 'map',
  en                             => 'utf8_string',
  autonomous_system_number       => 'uint32',
  autonomous_system_organization => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
  ip_version            => 6,
  record_size           => 24,
  database_type         => 'Korvelin-Test',
  languages             => ['en'],
  description           => { en => 'Korvelin test database' },
  map_key_type_callback => sub { $types{ $_[0] } },
  alias_ipv6_to_ipv4    => 1,
  # The test network's addresses are private ones.
  remove_reserved_networks => 0,
);
for my $arg (@ARGV) {
  my ($network, $fields) = split /=/, $arg, 2;
  my %f = map { split /:/, $_, 2 } split /,/, $fields;
  my %data;
  $data{country} = { iso_code => $f{country} } if defined $f{country};
  $data{city} = { names => { en => $f{city} } } if defined $f{city};
  $data{autonomous_system_number} = $f{asn} + 0 if defined $f{asn};
  $data{autonomous_system_organization} = $f{org} if defined $f{org};
  $network = "::$network" if $network !~ /:/;
  if ($network =~ m{^::(\d+\.\d+\.\d+\.\d+)/(\d+)$}) { $network = "::$1/" . ($2 + 96); }
  $tree->insert_network($network, \%data);
}
open my $fh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $out: $!\n";
