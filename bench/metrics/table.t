.TS
box tab(:);
l l n n.
Item:Description:Quantity:Price
_
Widget:A small part for machines:12:4.50
Gadget:Larger assembly with handle:3:129.99
Sprocket:Toothed wheel, steel:144:0.75
Flange:Rim for strength, bolted:27:12.00
Bearing:Sealed, double row:8:33.10
.TE
.sp
.TS
allbox tab(:);
c c c
l r r.
Region:Sales:Growth
North:1,204,333:+4.5%
South:987,120:-1.2%
East:2,004,551:+12.0%
West:55,001:+0.3%
.TE
